#!/bin/sh
# Builds the program and the benchmark with the `bench` preset and times the
# program beside cp, pigz and one zlib stream. Arguments go to the
# benchmark, e.g. `bench/run.sh --runs 5` or `bench/run.sh --scenarios pcm256`.
set -e
cd "$(dirname "$0")/.."
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankpack_bench --bankpack build/bench/bankpack "$@"
