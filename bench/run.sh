#!/bin/sh
# Builds the program and the benchmark with the `bench` preset and times the
# program beside cp, pigz and one zlib stream, on synthetic banks and on real
# audio from Debian packages, which it installs first (as root, with
# apt-get) unless `--no-install` comes first. Other arguments go to the
# benchmark, e.g. `bench/run.sh --runs 5` or `bench/run.sh --scenarios ogg-music`.
set -e
cd "$(dirname "$0")/.."
# pigz, and the real audio: game music in Ogg Vorbis (two games), a
# soundfont of Vorbis-compressed samples and one of PCM samples.
packages="pigz wesnoth-1.16-music drascula-music musescore-general-soundfont fluid-soundfont-gm"
if [ "$1" = "--no-install" ]; then
  shift
else
  missing=""
  for package in $packages; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
  done
  if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "installing$missing" >&2
      export DEBIAN_FRONTEND=noninteractive
      apt-get install -y -q --no-install-recommends $missing >/dev/null ||
        { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null; }
    else
      echo "not root: the scenarios that need$missing are skipped" >&2
    fi
  fi
fi
cmake --workflow --preset bench >/dev/null
exec build/bench/bench/bankpack_bench --bankpack build/bench/bankpack "$@"
