#!/bin/sh
# Installs what both benchmarks compare with and pack, as root with apt-get:
# the peers pigz and igzip (package isal), and the real audio, game music in
# Ogg Vorbis (two games), a soundfont of Vorbis-compressed samples and one of
# PCM samples; eatmydata, to time the program with its syncs made to do
# nothing. Without root it says which scenarios will be skipped.
packages="pigz isal eatmydata wesnoth-1.16-music drascula-music musescore-general-soundfont fluid-soundfont-gm"
missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -n "$missing" ] || exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends $missing >/dev/null ||
    { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null; }
else
  echo "not root: the rows and scenarios that need$missing are skipped" >&2
fi
