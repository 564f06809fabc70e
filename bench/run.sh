#!/bin/sh
# Builds the program and the benchmark with the `bench` preset and times the
# program against the one-call design and pigz. Arguments go to the
# benchmark, e.g. `bench/run.sh --sizes 256 --runs 3`.
set -e
cd "$(dirname "$0")/.."
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankpack_bench --bankpack build/bench/bankpack "$@"
