#!/usr/bin/env bash
# Every C and C++ file of the project as .clang-format lays it out, with the
# clang-format CI has (version 14, Debian 12's): a file it would change is
# named, with the change, and fails the check. `clang-format-14 -i FILE`
# applies it.
#
#   tests/formatted.sh [SOURCE_FOLDER]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
format=$(command -v clang-format-14 || true)
[[ -n $format ]] || { echo "formatted: clang-format-14 is not installed" >&2; exit 2; }
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
# One run over all of them; only where it finds something, a diff per file.
"$format" --style=file --dry-run --Werror "${files[@]}" 2>/dev/null && exit 0
for file in "${files[@]}"; do
  if ! "$format" --style=file "$file" | cmp -s - "$file"; then
    echo "formatted: $file is not as .clang-format lays it out:" >&2
    "$format" --style=file "$file" | diff -u "$file" - | head -40 >&2 || true
  fi
done
exit 1
