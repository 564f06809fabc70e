#!/bin/sh
# Builds both programs and the benchmarks with the `bench` preset and times
# bankunpack against a plain zlib inflate and pigz -d -z on packages that
# bankpack made. Arguments go to the benchmark, e.g.
# `bench/run-unpack.sh --sizes 256 --data random,pcm --runs 3`.
set -e
cd "$(dirname "$0")/.."
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankunpack_bench --bankpack build/bench/bankpack \
  --bankunpack build/bench/bankunpack "$@"
