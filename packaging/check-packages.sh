#!/usr/bin/env bash
# Checks the two packages as users get them, after
# `cmake --workflow --preset deb` and `cmake --workflow --preset windows`:
# - the .deb: its files, its control fields (it depends on the system's zlib,
#   ISA-L and libdeflate), lintian, the manual pages, the bash completion;
# - the Windows ZIP: one folder of the package's name holding the programs,
#   README.txt (every line ending in CR LF), LICENSE.txt and
#   THIRD-PARTY-NOTICES.txt and nothing else;
#   each .exe stripped of symbols and debug sections, with its version
#   resource, importing only system DLLs;
# - the third-party notices against the licences of the installed packages.
# With CI=true it also installs the .deb with dpkg -i (root needed), packs the
# demo pair with the bankpack found on PATH, unpacks it again with the
# bankunpack found there, and removes the package again.
#
# Needs dpkg-dev, lintian, man-db, unzip and the mingw-w64 binutils, which
# .ci/run installs. Every program has its manual page, so packaging/man/NAME.1
# lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fail() {
  echo "check-packages: FAILED: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(bankpack VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
programs=()
for page in packaging/man/*.1; do
  programs+=("$(basename "$page" .1)")
done
deb=build/release/package/bankpack_${version}_amd64.deb
zip=build/windows/package/bankpack-${version}-win64.zip
top=bankpack-${version}-win64
[[ -f $deb ]] || fail "$deb is missing: run cmake --workflow --preset deb"
[[ -f $zip ]] || fail "$zip is missing: run cmake --workflow --preset windows"
work=$(mktemp -d)
installed=
cleanup() {
  if [[ -n $installed ]]; then dpkg -r bankpack >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Compares a listing (one name a line) with the expected names, in any order.
same_names() {
  local what=$1 actual=$2
  shift 2
  if ! diff -u <(printf '%s\n' "$@" | sort) <(sort <<<"$actual") >&2; then
    fail "$what: the files above differ (- expected, + found)"
  fi
}

echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
expected=()
for p in "${programs[@]}"; do
  expected+=("./usr/bin/$p" "./usr/share/man/man1/$p.1.gz"
             "./usr/share/bash-completion/completions/$p")
done
expected+=(./usr/share/doc/bankpack/copyright ./usr/share/doc/bankpack/changelog.gz)
same_names "$deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$')" "${expected[@]}"
[[ $(dpkg-deb --field "$deb" Package) == bankpack ]] || fail "$deb: Package is not bankpack"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "$deb: Version is not $version"
[[ $(dpkg-deb --field "$deb" Architecture) == amd64 ]] || fail "$deb: Architecture is not amd64"
# The deflate engines come from the system, as Debian ships them.
depends=$(dpkg-deb --field "$deb" Depends)
for library in zlib1g libisal2 libdeflate0; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "$deb: Depends names no $library: $depends"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/bankpack/copyright | cmp - LICENSE ||
  fail "$deb: the copyright file is not LICENSE"

echo "== lintian"
# Errors and warnings fail; the remaining informational tags are listed.
lintian --display-info --fail-on error,warning "$deb" || fail "lintian reports errors or warnings on $deb"
echo "lintian: no errors, no warnings"

echo "== manual pages"
for p in "${programs[@]}"; do
  # The page quotes the program's Russian lines: in Cyrillic where the
  # locale is UTF-8, in Latin letters where it is not, never dropped.
  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "packaging/man/$p.1" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "packaging/man/$p.1 renders with warnings in $locale: $warnings"
  done
  LC_ALL=C MANWIDTH=80 man -l "packaging/man/$p.1" 2>/dev/null | grep -q "SUCCESS: [A-Z][a-z]" ||
    fail "packaging/man/$p.1 shows no Russian line in Latin letters in the C locale"
  echo "$p.1: renders without a warning, its Russian lines in a UTF-8 locale and in C"
done

echo "== $zip"
unzip -l "$zip"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
expected=("$top/README.txt" "$top/LICENSE.txt" "$top/THIRD-PARTY-NOTICES.txt")
for p in "${programs[@]}"; do
  expected+=("$top/$p.exe")
done
# Directory entries aside, only these files, all in the one top folder.
same_names "$zip" "$(unzip -Z1 "$zip" | grep -v '/$')" "${expected[@]}"
cmp "$work/zip/$top/README.txt" packaging/windows/README.txt || fail "$zip: README.txt differs"
# Notepad before Windows 10 1809 shows a file without CR LF as one line.
if grep -q $'[^\r]$\|^$' "$work/zip/$top/README.txt" ||
   [[ $(tail -c 2 "$work/zip/$top/README.txt" | od -An -tx1 | tr -d ' ') != 0d0a ]]; then
  fail "$zip: README.txt has lines that do not end in CR LF"
fi
cmp "$work/zip/$top/LICENSE.txt" LICENSE || fail "$zip: LICENSE.txt is not LICENSE"
cmp "$work/zip/$top/THIRD-PARTY-NOTICES.txt" THIRD-PARTY-NOTICES.txt ||
  fail "$zip: THIRD-PARTY-NOTICES.txt differs"
for p in "${programs[@]}"; do
  exe=$work/zip/$top/$p.exe
  flags=$(x86_64-w64-mingw32-objdump -f "$exe")
  ! grep -Eq 'HAS_SYMS|HAS_DEBUG' <<<"$flags" || fail "$p.exe keeps symbols or debug data: $flags"
  sections=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  ! grep -q '^\.debug' <<<"$sections" || fail "$p.exe has debug sections:" $sections
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  # Resource type 16 is the version resource.
  sed -n '/Resource Directory section/,/^$/p' <<<"$headers" | grep -q 'Entry: ID: 0x000010,' ||
    fail "$p.exe has no version resource"
  # One static program: nothing to put beside it but what every Windows has.
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers")
  ! grep -viqE '^(kernel32|msvcrt|advapi32)\.dll$' <<<"$dlls" || fail "$p.exe imports DLLs beyond the system's:" $dlls
  echo "$p.exe: $(stat -c %s "$exe") bytes, sections:" $sections "; imports:" $dlls
done

echo "== third-party notices"
packaging/third-party-notices.sh --check

if [[ ${CI-} == true ]]; then
  echo "== dpkg -i $deb"
  dpkg -i "$deb"
  installed=yes
  for p in "${programs[@]}"; do
    [[ $(command -v "$p") == /usr/bin/$p ]] || fail "$p on PATH is $(command -v "$p" || echo missing)"
    [[ $(man -w "$p") == /usr/share/man/man1/$p.1.gz ]] || fail "man -w $p: $(man -w "$p" 2>&1)"
    # Where bash-completion looks for a command's completion when it is
    # first completed.
    completion=/usr/share/bash-completion/completions/$p
    bash -c "source $completion && complete -p $p" >/dev/null ||
      fail "$completion does not set up the completion of $p"
  done
  # The installed program packs the demo pair in a copy of examples/ like a
  # user's folder, giving the same packages as the program of the build tree.
  cp -r examples "$work/installed"
  cp -r examples "$work/built"
  rm -f "$work"/{installed,built}/demo.{bsb,bev}
  status=0
  (cd "$work/installed" && bankpack demo.fev </dev/null >../out 2>../err) || status=$?
  [[ $status == 0 ]] || fail "bankpack demo.fev ended with status $status: $(cat "$work/err")"
  printf 'SUCCESS: \xd0\xa3\xd1\x81\xd0\xbf\xd0\xb5\xd1\x88\xd0\xbd\xd0\xbe!\r\n' | cmp - "$work/out" ||
    fail "bankpack demo.fev printed: $(cat "$work/out")"
  [[ ! -s $work/err ]] || fail "bankpack demo.fev wrote to standard error: $(cat "$work/err")"
  (cd "$work/built" && "$root/build/release/bankpack" demo.fev </dev/null >/dev/null)
  for package in demo.bsb demo.bev; do
    cmp "$work/installed/$package" "$work/built/$package" ||
      fail "$package of the installed bankpack differs from the build tree's"
  done
  echo "bankpack from PATH packed the demo pair:"
  ls -l "$work/installed"/demo.*
  # The installed bankunpack gives the demo pair back beside its packages.
  mkdir "$work/unpacked"
  cp "$work/installed"/demo.{bsb,bev} "$work/unpacked"
  status=0
  bankunpack "$work/unpacked/demo.bsb" "$work/unpacked/demo.bev" </dev/null >"$work/out" 2>"$work/err" ||
    status=$?
  [[ $status == 0 ]] || fail "bankunpack ended with status $status: $(cat "$work/out" "$work/err")"
  for source in demo.fsb demo.fev; do
    cmp "$work/unpacked/$source" "examples/$source" || fail "bankunpack gave back another $source"
  done
  echo "bankunpack from PATH gave the demo pair back:"
  cat "$work/out"
fi
echo "check-packages: all checks passed"
