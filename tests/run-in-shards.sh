#!/bin/sh
# Runs a test program in shards side by side, one per processor of the
# machine (GoogleTest's sharding), and fails when any shard fails, showing
# that shard's output. Under the sanitizers a process costs a tenth of a
# second and more to start and end, more than most tests take: a few
# processes share the tests instead of one per test, and every test still
# runs. A shard prints only the tests that failed.
#
#   tests/run-in-shards.sh PROGRAM [GOOGLETEST OPTIONS...]
program="$1"
shift
shards=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
[ "$shards" -ge 1 ] 2>/dev/null || shards=2
outputs=$(mktemp -d) || exit 1
trap 'rm -rf "$outputs"' EXIT

shard=0
pids=""
while [ "$shard" -lt "$shards" ]; do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    "$program" --gtest_brief=1 "$@" >"$outputs/$shard" 2>&1 &
  pids="$pids $!"
  shard=$((shard + 1))
done

status=0
shard=0
for pid in $pids; do
  if ! wait "$pid"; then
    status=1
    echo "---- shard $((shard + 1)) of $shards of $(basename "$program") failed:"
    cat "$outputs/$shard"
  fi
  shard=$((shard + 1))
done
exit $status
