#!/bin/bash
# Connect rules over the real network search, on emulated machines: a client
# whose rule names a server's key connects that server's share as soon as the
# server announces itself, long before its next search; another server that
# shares the same nickname under another key is left alone, and the log
# names both keys.
#
# Usage: connect_rules_netns_test.sh LUMAPORTD LUMAPORTC SYSFS_TREE
set -eu
lumaportd=$(realpath "$1")
lumaportc=$(realpath "$2")
sysfs=$(realpath "$3")
. "$(dirname "$0")/three_machines.sh"

share() {  # share MACHINE NAME: shares 1-1.2 as "office"
  netns_in "$1" env LUMAPORT_SOCKET="$netns_dir/$2.sock" "$lumaportc" -t 2000 \
    share 3240 1-1.2 office >/dev/null
}

# Both servers share a device before their avahi-daemon runs: each is
# announced only then, after the client's first search; srv-a announces an
# explore port of its own, which the client dials.
start_daemon "$a" srv-a 7300
daemon_a=$netns_last
start_daemon "$b" srv-b 7243
daemon_b=$netns_last
share "$a" srv-a
share "$b" srv-b
key_a=$(fingerprint srv-a)
key_b=$(fingerprint srv-b)

# The client searches once as it starts, and then only every ten minutes.
mkdir -p "$netns_dir/client-rules"
rules="$netns_dir/client-rules/connect.rules"
printf 'interval 600\nconnect nick=office key=%s\n' "$key_a" >"$rules"
netns_start_avahi "$c"
start_daemon "$c" client off
daemon_c=$netns_last
netns_start_avahi "$b"
netns_start_avahi "$a"

# The search may give srv-a's IPv4 address or its IPv6 link-local one.
port=":3240/usb1/port1.2,nick=office"
netns_until 30 "connect by rule on srv-a's announcement" \
  netns_log_has "$netns_dir/lumaportd-client.log" 0 "$port by rule $rules:2"
netns_log "ok: srv-a's share is connected as soon as srv-a announces itself"
netns_until 30 "the log line on srv-b's key" \
  grep -qF "is $key_b, not $key_a as rule $rules:2 names it" \
  "$netns_dir/lumaportd-client.log"
if grep -q "acquired by" "$netns_dir/lumaportd-srv-b.log"; then
  netns_fail "srv-b, whose key is not the rule's, lent its share"
fi
netns_log "ok: srv-b's share, under another key than the rule's, is left alone and logged"

for daemon in $daemon_a $daemon_b $daemon_c; do netns_kill "$daemon"; done
if grep -l -e "AddressSanitizer" -e "runtime error:" "$netns_dir"/lumaportd-*.log; then
  netns_fail "a daemon's log holds a sanitizer report"
fi
