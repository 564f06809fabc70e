#!/usr/bin/env bash
# The user contract is written once, in docs/usage.md; the programs, the
# manual pages and the Windows edition's README.txt must say the same. For
# each program this checks, with the example names and placeholders made
# alike (music.bsb, {package}, \fIreason\fP, REASON, ...):
# - every outcome line in the usage reference is one the program's source
#   writes, and one its manual page shows, and the other way round;
# - the exit statuses the usage reference lists are the ones the manual
#   page's EXIT STATUS section and README.txt (both languages) list;
# - bankunpack's options, as its usage prints them, are the ones the usage
#   reference, the manual page and README.txt (both languages) name;
# - README.txt's English part quotes every line the programs print (their
#   outcome lines, the closing prompt, the list's heading and last line),
#   each with its gloss, for a teammate who reads no Russian.
#
#   tests/usage-agrees.sh [SOURCE_FOLDER]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0

fail() {
  echo "usage-agrees: $*" >&2
  status=1
}

# One line per outcome, the names and placeholders in it made alike.
alike() {
  sed -E 's/\\f[IBPR]//g; s/\\-/-/g; s/\{[a-z]+\}/X/g; s/music\.(bsb|bev|fsb|fev)/X/g;
          s/banks[\/\\]sfx/X/g; s/--(chek|list|check|force)/X/g; s/REASON|reason/X/g; s/ +$//' |
    sort -u
}

# The section of docs/usage.md about `program` (up to the next "## ").
usage_section() {
  awk -v head="## $1" '$0 == head {on = 1; next} /^## / {on = 0} on' docs/usage.md
}

# The outcome lines a text shows in backticks.
backticked_lines() {
  grep -oE '`(SUCCESS|ERROR): [^`]*`' | tr -d '`'
}

# The statuses a usage table lists in its last column.
table_statuses() {
  grep -E '^\|.*\| [0-9] \|$' | sed -E 's/.*\| ([0-9]) \|$/\1/' | sort -u
}

compare() {
  local what=$1 expected=$2 actual=$3
  if [[ $expected != "$actual" ]]; then
    fail "$what disagree (< usage reference, > the other):"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
  fi
}

for program in bankpack bankunpack; do
  section=$(usage_section "$program")
  [[ -n $section ]] || fail "docs/usage.md has no section ## $program"
  documented=$(backticked_lines <<<"$section" | alike)
  written=$(grep -rhoE '"(SUCCESS|ERROR): [^"]*"' "src/$program" | tr -d '"' | alike)
  shown=$(grep -E '^\.BI? (SUCCESS|ERROR): .' "packaging/man/$program.1" |
          sed -E 's/^\.BI? //; s/"//g' | alike)
  compare "$program's lines in docs/usage.md and in src/$program" "$documented" "$written"
  compare "$program's lines in docs/usage.md and in its manual page" "$documented" "$shown"

  statuses=$(table_statuses <<<"$section")
  [[ -n $statuses ]] || fail "docs/usage.md lists no statuses for $program"
  man_statuses=$(awk '/^\.SH EXIT STATUS/ {on = 1; next} /^\.SH/ {on = 0}
                      on && /^\.B [0-9]$/ {print $2}' "packaging/man/$program.1" | sort -u)
  compare "$program's statuses in docs/usage.md and its manual page" "$statuses" "$man_statuses"
done

# README.txt: bankpack's statuses one a line after its heading, bankunpack's
# in one sentence, in Russian and in English.
readme=$(tr -d '\r' <packaging/windows/README.txt)
pack_statuses=$(table_statuses <<<"$(usage_section bankpack)" | tr '\n' ' ')
unpack_statuses=$(table_statuses <<<"$(usage_section bankunpack)" | tr '\n' ' ')
for heading in 'Итог (код выхода' 'Outcome (exit status'; do
  listed=$(awk -v head="$heading" 'index($0, head) == 1 {on = 1; next} on && /^$/ {on = 0}
                                    on {print $1}' <<<"$readme" | sort -u | tr '\n' ' ')
  [[ $listed == "$pack_statuses" ]] ||
    fail "README.txt under '$heading' lists statuses '$listed', docs/usage.md '$pack_statuses'"
done
for sentence in 'Код выхода:' 'Exit status:'; do
  listed=$(awk -v head="$sentence" 'index($0, head) {on = 1} on {print} on && /\.$/ {exit}' \
             <<<"$readme" | grep -oE '(^|[ :,] ?)[0-9]( |$)' | tr -dc '0-9\n' | sort -u | tr '\n' ' ')
  [[ $listed == "$unpack_statuses" ]] ||
    fail "README.txt's '$sentence' lists statuses '$listed', docs/usage.md '$unpack_statuses'"
done

# bankunpack's options: each "-x, --name" its usage prints.
options=$(grep -oE '"  -[a-zA-Z], --[a-z]+' src/bankunpack/driver.cpp | sed -E 's/^"  //' | sort -u)
[[ -n $options ]] || fail "src/bankunpack/driver.cpp prints no options in its usage"
unpack_section=$(usage_section bankunpack)
english=$(awk '/^bankpack for Windows$/ {on = 1} on' <<<"$readme")
russian=$(awk '/^bankpack for Windows$/ {exit} {print}' <<<"$readme")
while IFS= read -r option; do
  short=${option%%,*}
  long=${option##* }
  grep -qF -- "\`$short\`, \`$long\`" <<<"$unpack_section" ||
    fail "docs/usage.md names no option $option"
  grep -qF -- ".BR \\${short} \", \" \\-\\${long#-}" packaging/man/bankunpack.1 ||
    fail "packaging/man/bankunpack.1 names no option $option"
  for part in russian english; do
    grep -qE -- "(^|[ ,])$short, $long( |$)" <<<"${!part}" ||
      fail "README.txt's $part part names no option $option"
  done
done <<<"$options"

# Every line the programs print, as README.txt's English part quotes it.
printed=$(grep -rhoE '"(SUCCESS|ERROR): [^"]*"' src/bankpack src/bankunpack | tr -d '"' | alike)
quoted=$(grep -oE '(SUCCESS|ERROR): .*' <<<"$english" | alike)
missing=$(comm -23 <(echo "$printed") <(echo "$quoted"))
[[ -z $missing ]] || fail "README.txt's English part quotes none of these lines: $missing"
# The closing prompt, and the list's words: its kinds, heading, total and
# last line.
texts=$(grep -oE 'kClosingPrompt = "[^"]*"' src/frame/console_lines.cpp | cut -d'"' -f2
        awk '/kListKindBank =/, /kListNote =/ {print} /kListNote =/ {getline; print}' \
          src/bankunpack/driver.cpp | grep -oE '"[^"]+"' | tr -d '"' | grep -v '^—$')
[[ $(wc -l <<<"$texts") -ge 10 ]] || fail "the prompt and the list's words were not found in the sources"
while IFS= read -r text; do
  grep -qF -- "$text" <<<"$english" || fail "README.txt's English part does not quote '$text'"
done <<<"$texts"

exit $status
