#!/usr/bin/env bash
# The bash completion the .deb installs, sourced as bash-completion sources
# it and asked for words as bash asks: what each program is offered after
# the words typed so far, in a folder of banks, packages and folders.
#
#   tests/bash-completion.sh [SOURCE_FOLDER]
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub folder.fsb
touch -- music.fsb Music.FEV notes.txt music.bsb LOUD.BEV sub/x.fsb sub/y.bsb 'two words.fsb' -odd.bev

source "$top/packaging/bash-completion/bankpack"
source "$top/packaging/bash-completion/bankunpack"

# The words offered for the command line `$@`, the last word being
# completed, sorted, one a line.
offered() {
    local function
    function=$(complete -p "$1" | sed -E 's/.* -F ([^ ]+) .*/\1/')
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [[ $got != "$want" ]]; then
        echo "bash-completion: '$*' offers:" >&2
        printf '%s\n' "$got" | sed 's/^/  /' >&2
        echo "  instead of:" >&2
        printf '%s\n' "$want" | sed 's/^/  /' >&2
        status=1
    fi
}

# bankpack: the banks of the current folder, in any case; no folder, not
# even one named like a bank, no path, nothing after the bank.
expect $'Music.FEV\nmusic.fsb\ntwo words.fsb' bankpack ''
expect $'music.fsb' bankpack 'mu'
expect 'Music.FEV' bankpack 'M'
expect '' bankpack 'sub/'
expect '' bankpack 'folder'
expect '' bankpack music.fsb ''

# bankunpack: options where a word starts with a dash, packages and folders
# otherwise, and after `--` only files, one that starts with a dash too.
expect $'--recursive' bankunpack '--re'
expect $'--\n--check\n--force\n--help\n--list\n--quiet\n--recursive\n--version' bankunpack '--'
expect $'--\n--check\n--force\n--help\n--list\n--quiet\n--recursive\n--version\n-V\n-f\n-h\n-l\n-q\n-r\n-t' bankunpack -t '-'
expect $'LOUD.BEV\nfolder.fsb\nmusic.bsb\nsub' bankunpack -t ''
expect $'sub/y.bsb' bankunpack --check 'sub/'
expect $'-odd.bev' bankunpack -- '-'
expect $'-odd.bev\nLOUD.BEV\nfolder.fsb\nmusic.bsb\nsub' bankunpack -- -x.bsb ''

exit $status
