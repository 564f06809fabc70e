#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt: the licences of the libraries built into
# bankpack.exe and bankunpack.exe, as Debian ships them with the packages the Windows edition is
# linked from. With --check it writes nothing and fails when the file differs
# from what it would write, so that a package update that changes a licence
# text cannot go unnoticed.
set -euo pipefail
cd "$(dirname "$0")/.."

# What both .exe files link statically, by the Debian package it comes from.
# ISA-L and libdeflate are built from Debian's source packages, whose
# debian/copyright the -dev packages ship unchanged.
libraries=(
  "zlib|libz-mingw-w64-dev"
  "ISA-L|libisal-dev"
  "libdeflate|libdeflate-dev"
  "mingw-w64 runtime and thread library (winpthreads)|mingw-w64-x86-64-dev"
)

notices() {
  cat <<'HEAD'
Third-party notices for bankpack
================================

bankpack itself is under the MIT License: see the file LICENSE
(LICENSE.txt in the Windows ZIP).

The Linux edition uses the system's zlib, ISA-L and libdeflate libraries,
whose licences come with the system's packages of them.

The Windows edition is two programs, bankpack.exe and bankunpack.exe, each
with these libraries built in:

- zlib, the compression library (Debian package libz-mingw-w64-dev);
- ISA-L, whose deflate and inflate write and read packages fast (BSD
  3-clause licence; built from Debian's source package libisal);
- libdeflate, whose deflate writes chunks with repeated data fast (MIT
  licence, which Debian names Expat; built from Debian's source package
  libdeflate);
- the mingw-w64 runtime and its thread library, winpthreads (Debian package
  mingw-w64-x86-64-dev);
- the GCC runtime libraries, libgcc and libstdc++, under the GNU GPL
  version 3 with the GCC Runtime Library Exception, which lets a program
  compiled by GCC carry them under the program's own terms.

The licences of the first four follow, as Debian ships them in
/usr/share/doc/PACKAGE/copyright (for ISA-L and libdeflate, the copyright
files of their source packages, which libisal-dev and libdeflate-dev ship).
HEAD
  local entry name package copyright
  for entry in "${libraries[@]}"; do
    name=${entry%%|*}
    package=${entry#*|}
    copyright=/usr/share/doc/$package/copyright
    if [[ ! -f $copyright ]]; then
      echo "third-party-notices: $copyright is missing: install $package" >&2
      return 1
    fi
    printf '\n\n%s\n%s: %s\n%s\n\n' "========================================================================" \
      "$name" "$copyright" "========================================================================"
    cat "$copyright"
  done
}

if [[ ${1-} == --check ]]; then
  if ! diff -u THIRD-PARTY-NOTICES.txt <(notices) >&2; then
    echo "third-party-notices: THIRD-PARTY-NOTICES.txt is out of date: run $0" >&2
    exit 1
  fi
  echo "third-party-notices: THIRD-PARTY-NOTICES.txt matches the installed packages"
else
  notices >THIRD-PARTY-NOTICES.txt
fi
