#!/bin/bash
# The packaged completion offers what lumaportc accepts: options, command
# names, and the fixed words of ls, daemon, loglevel, help and unshare.
set -u
deb_dir=$1
. "$(dirname "$0")/package_file.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
. /usr/share/bash-completion/bash_completion
. "$work/usr/share/bash-completion/completions/lumaportc"

# Completes the command line $1 (the cursor at its end) as bash would and
# prints the candidates sorted on one line.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lumaportc lumaportc "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

commands="add break connect connect_once daemon disconnect explore help loglevel ls rm share unshare version wait"
levels="alert critical debug emergency error info notice warning"
failed=0
while IFS='|' read -r line expected; do
  actual=$(complete_line "$line")
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: '$line' completes to '$actual', expected '$expected'" >&2
    failed=1
  fi
done <<CASES
lumaportc ls |local net remote shared
lumaportc ls s|shared
lumaportc -v -t 500 ls |local net remote shared
lumaportc -f cmds.txt ls |local net remote shared
lumaportc daemon |reload stop
lumaportc loglevel |$levels
lumaportc loglevel e|emergency error
lumaportc unshare |all
lumaportc ls local |
lumaportc share 3240 |
lumaportc |$commands
lumaportc co|connect connect_once
lumaportc -t 500 |$commands
lumaportc help d|daemon disconnect
lumaportc --v|--verbose --version
lumaportc -c |
CASES
[ $failed -eq 0 ] && echo "completion: ok"
exit $failed
