#!/bin/sh
# Runs test programs side by side, each in shards, one per processor of the
# machine (GoogleTest's sharding), and fails when any shard fails, showing
# that shard's output. Under the sanitizers a process costs a tenth of a
# second and more to start and end, more than most tests take: a few
# processes share the tests instead of one per test, and every test still
# runs. A shard prints only the tests that failed.
#
#   tests/run-in-shards.sh PROGRAM...
shards=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
[ "$shards" -ge 1 ] 2>/dev/null || shards=2
outputs=$(mktemp -d) || exit 1
trap 'rm -rf "$outputs"' EXIT

runs=""
for program in "$@"; do
  shard=0
  while [ "$shard" -lt "$shards" ]; do
    run="$(basename "$program").$((shard + 1))of$shards"
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      "$program" --gtest_brief=1 >"$outputs/$run" 2>&1 &
    runs="$runs $!:$run"
    shard=$((shard + 1))
  done
done

status=0
for entry in $runs; do
  if ! wait "${entry%%:*}"; then
    status=1
    echo "---- ${entry#*:} failed:"
    cat "$outputs/${entry#*:}"
  fi
done
exit $status
