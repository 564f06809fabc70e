#!/bin/sh
# Builds the program and the benchmark with the `bench` preset and times the
# program beside cp, pigz, igzip and one zlib stream, on synthetic banks and
# on real audio from Debian packages, which it installs first with the peers
# (bench/install.sh, as root) unless `--no-install` comes first. Other
# arguments go to the benchmark, e.g. `bench/run.sh --runs 5` or
# `bench/run.sh --scenarios ogg-music`.
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--no-install" ]; then
  shift
else
  bench/install.sh
fi
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankpack_bench --bankpack build/bench/bankpack "$@"
