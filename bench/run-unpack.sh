#!/bin/sh
# Builds both programs and the benchmarks with the `bench` preset and times
# bankunpack (on every processor the run may use, and on one) against one
# plain zlib inflate pass, pigz -d -z and igzip -d on packages that bankpack
# made, of synthetic banks and real audio, which it installs first with the
# peers (bench/install.sh, as root) unless `--no-install` comes first. It ends
# with a summary per bank: the parts bankunpack inflated the package in, its
# time against pigz -d -z and one zlib pass, and its peak memory; then the
# targets. Other arguments go to the benchmark, e.g.
# `bench/run-unpack.sh --sizes 256 --data random,pcm,ogg-music --runs 3`.
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--no-install" ]; then
  shift
else
  bench/install.sh
fi
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankunpack_bench --bankpack build/bench/bankpack \
  --bankunpack build/bench/bankunpack "$@"
