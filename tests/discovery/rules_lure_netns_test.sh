#!/bin/bash
# Connect rules against a rogue on the LAN, on emulated machines with the
# fake kernel: srv-a (169.254.0.1) shares lab-disk with a password; the
# rogue (169.254.0.2) announces itself under the name "169.254.0.1" and
# shares a lab-disk with the same password and a "keyboard". The client's
# rules: one without a key that sends the password to whoever the search
# finds (a fault), one with srv-a's key and the password, one that names
# srv-a by its address. srv-a's disk is connected; the rogue is sent no
# password, none of its devices is attached, and the log names both keys.
#
# Usage: rules_lure_netns_test.sh LUMAPORTD_FAKE_KERNEL LUMAPORTC SYSFS_TREE
set -eu
lumaportd=$(realpath "$1")
lumaportc=$(realpath "$2")
sysfs=$(realpath "$3")
. "$(dirname "$0")/three_machines.sh"
rogue=$b

console() {  # console MACHINE NAME ARGS...: lumaportc against NAME's daemon
  local machine=$1 name=$2
  shift 2
  netns_in "$machine" env LUMAPORT_SOCKET="$netns_dir/$name.sock" "$lumaportc" -t 2000 "$@" \
    >/dev/null
}

client_log="$netns_dir/lumaportd-client.log"
rogue_log="$netns_dir/lumaportd-rogue.log"

# The rogue takes the name of srv-a's address before it announces itself.
netns_in "$rogue" hostname 169.254.0.1
start_daemon "$a" srv-a 7243
daemon_a=$netns_last
start_daemon "$rogue" rogue 7243
daemon_r=$netns_last
console "$a" srv-a share 3240 1-1.2 lab-disk n n "s3cret lab"
console "$rogue" rogue share 3250 1-1.2 lab-disk n n "s3cret lab"
console "$rogue" rogue share 3251 1-1.3 keyboard n n
key_a=$(fingerprint srv-a)
key_r=$(fingerprint rogue)
netns_start_avahi "$a"
netns_start_avahi "$rogue"

mkdir -p "$netns_dir/client-rules"
password="$netns_dir/client-rules/lab.password"
printf 's3cret lab\n' >"$password"
chmod 600 "$password"
rules="$netns_dir/client-rules/connect.rules"
cat >"$rules" <<RULES
interval 600
connect nick=lab-disk password-file=$password
connect nick=lab-disk key=$key_a password-file=$password
connect server=169.254.0.1 nick=keyboard
RULES
netns_start_avahi "$c"
start_daemon "$c" client off
daemon_c=$netns_last

netns_until 20 "the fault of the rule without a key" grep -qF \
  "$rules:2: a rule whose servers come from the search (no server, or a pattern) needs key=, the server's fingerprint as lumaportd --fingerprint prints it" \
  "$client_log"
netns_log "ok: a rule that would send its password to any server found is a fault"

netns_until 30 "srv-a's disk connected by its key" \
  grep -qE "connected remote:[^ ]+:3240/usb1/port1\.2,[^ ]*nick=lab-disk" "$client_log"
netns_log "ok: the rule with srv-a's key connects srv-a's disk"

netns_until 30 "the log line on the rogue's key" grep -qF \
  "is $key_r, not $key_a as rule $rules:3 names it: it is sent no password and none of its devices is attached" \
  "$client_log"
netns_log "ok: the rogue's disk, under another key than the rule's, is left alone and logged"

# The rogue has listed its shares, under its announced name too: whatever
# the rules would do with them is done.
if grep -E "connecting remote:[^ ]+:325[01]/" "$client_log"; then
  netns_fail "the client connects a share of the rogue"
fi
for lure in "acquired by" "wrong password" "remembered the key" "proved the remembered key"; do
  if grep -F -- "$lure" "$rogue_log"; then
    netns_fail "the rogue was sent an attach: $lure"
  fi
done
netns_log "ok: the rogue is sent no password and none of its devices is attached"

for daemon in $daemon_a $daemon_r $daemon_c; do netns_kill "$daemon"; done
if grep -l -e "AddressSanitizer" -e "runtime error:" "$netns_dir"/lumaportd-*.log; then
  netns_fail "a daemon's log holds a sanitizer report"
fi
