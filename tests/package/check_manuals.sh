#!/bin/sh
# The packaged manuals render without a warning and describe what the
# programs offer: every option the programs' own help prints, the fifteen
# console commands, the socket setting, the files and the exit statuses; the
# rules manual every rule, key and file of the rules and their check.
#
# Usage: check_manuals.sh DEB_DIR MULTIARCH GUI (ON when the window is built)
# [EMULATOR...] (what runs the target's programs here, for a cross build)
set -eu
deb_dir=$1 multiarch=$2 gui=$3
shift 3
. "$(dirname "$0")/package_file.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -x "$(package_file libtandrel5)" "$work/root"
[ "$gui" = ON ] && dpkg-deb -x "$(package_file lumaport-gui)" "$work/root"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

render() {  # manual file -> $work/<name>.txt; any warning fails
  name=$(basename "$1" .gz)
  zcat "$1" | groff -man -ww -z -Tutf8 2>"$work/$name.groff" || fail "$name: groff failed"
  [ -s "$work/$name.groff" ] && { cat "$work/$name.groff" >&2; fail "$name: groff warns"; }
  LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -l "$1" 2>"$work/$name.man" | col -b >"$work/$name.txt"
  if [ -s "$work/$name.man" ]; then
    cat "$work/$name.man" >&2
    fail "$name: man warns"
  fi
}

has_sections() {  # manual name, then its section headings
  name=$1
  shift
  for section in "$@"; do
    grep -qx "$section" "$work/$name.txt" || fail "$name: no section $section"
  done
}

mentions() {  # manual name, then texts it must hold
  name=$1
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$work/$name.txt" || fail "$name: does not mention $text"
  done
}

# The long options a program's help lists, one a line.
long_options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }

man_dir=$work/root/usr/share/man
export LD_LIBRARY_PATH="$work/root/usr/lib/$multiarch"
render "$man_dir/man1/lumaportc.1.gz"
render "$man_dir/man8/lumaportd.8.gz"
render "$man_dir/man5/lumaport-rules.5.gz"
program_manuals="lumaportc.1 lumaportd.8"
if [ "$gui" = ON ]; then
  render "$man_dir/man1/lumaport-gui.1.gz"
  program_manuals="$program_manuals lumaport-gui.1"
fi
for name in $program_manuals; do
  has_sections "$name" NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"
  mentions "$name" LUMAPORT_SOCKET /run/lumaport/lumaportd.sock /var/lib/lumaport/state.json
done
has_sections lumaport-rules.5 NAME SYNOPSIS DESCRIPTION "SHARE RULES" "CONNECT RULES" FILES EXAMPLES "SEE ALSO"
mentions lumaport-rules.5 /etc/lumaport/share.rules.d/ /etc/lumaport/connect.rules.d/ --rules-dir --check-rules \
  "ports FIRST-LAST" "share MATCH" "ignore MATCH" "interval SECONDS" "connect MATCH" \
  id= serial= class= product= socket= port= nick= encrypt= compress= reverse= password-file= server= \
  /usr/share/doc/lumaport/examples "lumaportd(8)"

"$@" "$work/root/usr/bin/lumaportc" -h | long_options >"$work/lumaportc.options"
"$@" "$work/root/usr/sbin/lumaportd" -h | long_options >"$work/lumaportd.options"
for program in lumaportc lumaportd; do
  [ -s "$work/$program.options" ] || fail "$program -h lists no options"
  while read -r option; do
    grep -qF -- "$option" "$work/$program.$( [ $program = lumaportd ] && echo 8 || echo 1).txt" ||
      fail "$program manual lacks $option"
  done <"$work/$program.options"
done

# Each command heads its own entry in the command list.
for command in add break connect connect_once daemon disconnect explore help \
  loglevel ls rm share unshare version wait; do
  grep -qE "^ +$command( |$)" "$work/lumaportc.1.txt" || fail "lumaportc manual lacks the command $command"
done
for word in local shared remote net reload stop emergency alert critical error warning notice info debug; do
  grep -qw "$word" "$work/lumaportc.1.txt" || fail "lumaportc manual lacks the word $word"
done

[ $failed -eq 0 ] && echo "manuals: ok"
exit $failed
