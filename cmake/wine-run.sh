#!/usr/bin/env bash
# Runs a Windows test program under Wine: the emulator ctest and test
# discovery use (see mingw-w64.cmake).
#
# Now and then, rarely and more often on a loaded machine, Wine fails to
# start a process at all: it ends at once with a failure, having written
# nothing, not even the line a test program's main writes first. Such a
# start is tried again, up to three times in all. A program that started
# (it wrote something) is never run twice: its own failures stand.
#
#   cmake/wine-run.sh COMMAND...
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
status=0
for try in 1 2 3; do
  "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then exit "$status"; fi
  echo "wine-run.sh: the program ended with status $status before writing anything" \
       "(start $try of 3)" >&2
done
exit "$status"
