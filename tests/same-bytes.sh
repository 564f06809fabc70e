#!/usr/bin/env bash
# A package is the same bytes on every processor, on any number of threads,
# on Linux and on Windows. Packs banks of real audio from Debian's packages
# (slices of 2 MiB from four places of each kind, or with --all every file)
# with the release build on all processors and on one, under qemu-user as
# an AVX2-only processor (Haswell) and as an SSE4.2-only one (Nehalem), and
# with the Windows edition under Wine where it is built, and compares every
# package with the first byte for byte; zlib (pigz -d -z) inflates each
# first package back to its bank. First it checks that the emulated
# processors do change what ISA-L runs: its level 3, whose bytes depend on
# the processor, must give more than one answer, or the comparison would
# prove nothing.
#
# Needs qemu-user, pigz, isal (igzip) and the audio packages
# musescore-general-soundfont, fluid-soundfont-gm and drascula-music (with
# --all also wesnoth-1.16-music). Run from anywhere, after the release build
# (cmake --workflow --preset release) and, for the Wine run, the windows one.
#   tests/same-bytes.sh [--all]
set -euo pipefail
cd "$(dirname "$0")/.."

all=false
if [[ ${1-} == --all ]]; then all=true; fi
bankpack=$PWD/${BANKPACK:-build/release/bankpack}
windows=$PWD/${BANKPACK_EXE:-build/windows/bankpack.exe}
slice_mib=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

fail() {
  echo "same-bytes: $*" >&2
  failed=$((failed + 1))
}

for tool in qemu-x86_64 pigz igzip taskset; do
  command -v "$tool" >/dev/null || { echo "same-bytes: $tool is missing" >&2; exit 1; }
done
[[ -x $bankpack ]] || { echo "same-bytes: no $bankpack: build the release preset" >&2; exit 1; }

# The files of a package whose names end in the extension, in name order.
files_of() {
  local list
  list=$(dpkg -L "$1" 2>/dev/null | grep -E "\\$2\$" | sort || true)
  [[ -n $list ]] || { echo "same-bytes: $1 is not installed" >&2; exit 1; }
  printf '%s\n' "$list"
}

# bank NAME EXTENSION PACKAGE...: the files of the packages concatenated, or
# slices of them.
bank() {
  local name=$1 extension=$2 files total q
  shift 2
  files=$(for package in "$@"; do files_of "$package" "$extension"; done)
  xargs -d '\n' cat <<<"$files" >"$work/$name.fsb"
  if ! $all; then
    mv "$work/$name.fsb" "$work/whole"
    total=$(stat -c %s "$work/whole")
    for q in 0 1 2 3; do
      dd if="$work/whole" iflag=skip_bytes,count_bytes skip=$((total * q / 4)) \
        count=$((slice_mib << 20)) status=none >>"$work/$name.fsb"
    done
    rm "$work/whole"
  fi
}

if $all; then
  bank ogg-music .ogg wesnoth-1.16-music drascula-music
else
  bank ogg-music .ogg drascula-music
fi
bank vorbis-sf3 .sf3 musescore-general-soundfont
bank pcm-sf2 .sf2 fluid-soundfont-gm
# The three kinds interleaved 256 KiB at a time, so that chunks mix them.
pieces=$(($(stat -c %s "$work/pcm-sf2.fsb") / 262144))
: >"$work/mixed.fsb"
for ((i = 0; i < pieces; i++)); do
  for kind in ogg-music vorbis-sf3 pcm-sf2; do
    dd if="$work/$kind.fsb" bs=256K skip=$i count=1 status=none >>"$work/mixed.fsb"
  done
done
banks=(ogg-music vorbis-sf3 pcm-sf2 mixed)
for name in "${banks[@]}"; do
  head -c 100000 "$work/$name.fsb" >"$work/$name.fev"
done

# The emulated processors must change ISA-L's code: its level 3 differs.
declare -A level3
level3[native]=$(igzip -3 -c <"$work/vorbis-sf3.fsb" | md5sum)
for cpu in Haswell Nehalem; do
  level3[$cpu]=$(qemu-x86_64 -cpu $cpu "$(command -v igzip)" -3 -c <"$work/vorbis-sf3.fsb" 2>/dev/null | md5sum)
done
if [[ ${level3[native]} == "${level3[Haswell]}" && ${level3[Haswell]} == "${level3[Nehalem]}" ]]; then
  echo "same-bytes: igzip -3 gave one answer on every processor: the emulation changes nothing here" >&2
  exit 1
fi

# run WAY COMMAND...: packs every bank in a folder of its own.
ways=()
run() {
  local way=$1 name
  shift
  mkdir -p "$work/$way"
  for name in "${banks[@]}"; do
    ln -sf "$work/$name.fsb" "$work/$name.fev" "$work/$way/"
    if ! (cd "$work/$way" && "$@" "$name.fsb" </dev/null >"$name.out" 2>"$name.err"); then
      fail "$way: $name failed: $(tail -n 3 "$work/$way/$name.err")"
    fi
  done
  ways+=("$way")
}

run native "$bankpack"
run one-processor taskset -c 0 "$bankpack"
run haswell qemu-x86_64 -cpu Haswell "$bankpack"
run nehalem qemu-x86_64 -cpu Nehalem "$bankpack"
if [[ -f $windows ]]; then
  wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
  run windows env WINEDEBUG=-all "$wine" "$windows"
else
  echo "same-bytes: no $windows: the Windows edition is not compared" >&2
fi

for name in "${banks[@]}"; do
  native=$work/native/$name
  if ! pigz -d -z <"$native.bsb" | tail -c +5 | cmp -s - "$work/$name.fsb"; then
    fail "$name.bsb does not inflate to the bank"
    continue
  fi
  ok=true
  for way in "${ways[@]:1}"; do
    for package in bsb bev; do
      if ! cmp -s "$native.$package" "$work/$way/$name.$package"; then
        fail "$name.$package: $way differs from native"
        ok=false
      fi
    done
  done
  if $ok; then
    passed=$((passed + 1))
    echo "same-bytes: $name ($(stat -c %s "$work/$name.fsb") bytes): the same on ${ways[*]}"
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
