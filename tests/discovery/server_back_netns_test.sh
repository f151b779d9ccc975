#!/bin/bash
# A client's reconnecting port comes back as soon as its server announces
# itself again, on emulated machines: the client connects srv-a's share with
# reconnection, srv-a's daemon stops until the client waits long between
# tries, and once srv-a's daemon runs again the port is connected by the
# attempt that its announcement starts, not by the next timed one.
#
# Usage: server_back_netns_test.sh LUMAPORTD_FAKE_KERNEL LUMAPORTC SYSFS_TREE
set -eu
lumaportd=$(realpath "$1")
lumaportc=$(realpath "$2")
sysfs=$(realpath "$3")
. "$(dirname "$0")/three_machines.sh"

client_log="$netns_dir/lumaportd-client.log"
port="remote:169.254.0.1:3240/usb1/port1.2"

console() {  # console MACHINE NAME ARGS...: lumaportc against NAME's daemon
  local machine=$1 name=$2
  shift 2
  netns_in "$machine" env LUMAPORT_SOCKET="$netns_dir/$name.sock" "$lumaportc" -t 2000 "$@" \
    >/dev/null
}

# count TEXT: how many lines of the client's log hold TEXT.
count() { grep -cF -- "$1" "$client_log" || true; }

at_least() { [ "$(count "$1")" -ge "$2" ]; }

netns_start_avahi "$a"
netns_start_avahi "$c"
start_daemon "$a" srv-a 7243
daemon_a=$netns_last
console "$a" srv-a share 3240 1-1.2 office
start_daemon "$c" client off
daemon_c=$netns_last

console "$c" client add "$port"
console "$c" client connect "$port"
netns_until 30 "connection to srv-a" at_least "connected $port" 1
netns_log "ok: the client is connected to srv-a's share"

# Each failed try doubles the wait: after the fourth refused one the next
# try would come 16 s later.
netns_kill "$daemon_a"
netns_until 60 "four tries while srv-a is stopped" at_least "cannot connect to $port" 4
before=$(wc -l <"$client_log")
netns_log "ok: the client has tried four times while srv-a was stopped"

restart_daemon "$a" srv-a 7243
daemon_a=$netns_last
back="server 169.254.0.1 is back on the network: connecting $port"
netns_until 60 "connection again after srv-a's return" \
  netns_log_has "$client_log" "$before" "connected $port"
# What the client did after srv-a came back: the announcement's dial, and the
# connection it made, with no timed try before it.
since=$(tail -n +"$((before + 1))" "$client_log")
printf '%s\n' "$since" | grep -qF -- "$back" ||
  netns_fail "srv-a's announcement did not start a dial: $(printf '%s' "$since" | tr '\n' '|')"
first=$(printf '%s\n' "$since" | grep -F -e "$back" -e "connected $port" -e "cannot connect to $port" |
  head -n 2 | tr '\n' '|')
case "$first" in
  *"$back"*"|"*"connected $port"*"|") ;;
  *) netns_fail "the port was not connected by the dial that srv-a's announcement started: $first" ;;
esac
netns_log "ok: the port is connected again as soon as srv-a announces itself"

for daemon in $daemon_a $daemon_c; do netns_kill "$daemon"; done
if grep -l -e "AddressSanitizer" -e "runtime error:" "$netns_dir"/lumaportd-*.log; then
  netns_fail "a daemon's log holds a sanitizer report"
fi
