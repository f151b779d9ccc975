#!/bin/bash
# Discovery between real daemons on emulated machines: two servers and a
# client on one private link, each with its own system bus and avahi-daemon.
# The client's `lumaportc ls net`, with its default wait, must list the
# shares of each server once, lose a server that stops, find again a server
# whose avahi-daemon restarts or starts late, and say clearly when its own
# avahi-daemon is not running. The window's search on the client, offscreen,
# must show what `ls net` shows and add a port it found.
#
# Usage: discovery_netns_test.sh LUMAPORTD LUMAPORTC SYSFS_TREE [FIND_DIALOG_TEST]
# (without FIND_DIALOG_TEST, in a build without the window, its search is left out)
set -eu
lumaportd=$(realpath "$1")
lumaportc=$(realpath "$2")
sysfs=$(realpath "$3")
find_dialog_test=${4:+$(realpath "$4")}
. "$(dirname "$0")/three_machines.sh"

# announced NAME COUNT: whether the daemon on NAME has announced itself COUNT times.
announced() {
  [ "$(grep -c "announced the explore port" "$netns_dir/lumaportd-$1.log")" -ge "$2" ]
}

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# The default wait is timed in the normal build only: under the sanitizers
# (LUMAPORT_SANITIZED set), which make every program several times slower
# than anyone runs it, the console waits a second.
wait_option=()
if [ -n "${LUMAPORT_SANITIZED:-}" ]; then wait_option=(-t 1000); fi

# search: runs `ls net` on the client; its output in $output, the hosts that
# the client's daemon reported (from its log) in $hosts, one per line, and
# how often each server listed its shares before it in $listed_NAME.
search() {
  local log="$netns_dir/lumaportd-client.log" before started console name
  for name in srv-a srv-b; do
    eval "listed_${name//-/_}=\$(grep -c 'shares for' \"\$netns_dir/lumaportd-$name.log\" || true)"
  done
  before=$(wc -l <"$log")
  started=$(milliseconds)
  : >"$netns_dir/console.out"
  netns_spawn "$c" "$netns_dir/console.out" env LUMAPORT_SOCKET="$netns_dir/client.sock" \
    "$lumaportc" "${wait_option[@]}" ls net
  console=$netns_last
  netns_until 30 "end of the search" search_ended "$log" "$before"
  netns_log "the daemon's search ended after $(($(milliseconds) - started)) ms"
  wait "$console" || netns_fail "lumaportc failed: $(cat "$netns_dir/console.out")"
  output=$(cat "$netns_dir/console.out")
  netns_log "ls net took $(($(milliseconds) - started)) ms:" \
    "$(printf '%s' "$output" | tr '\n' '|')"
  hosts=$(tail -n +"$((before + 1))" "$log" | sed -n 's/.*: found the server \(.*\)$/\1/p')
}

search_ended() {
  tail -n +"$(($2 + 1))" "$1" |
    grep -qe "the search for servers has ended" -e "needs avahi-daemon, which is not running"
}

# reported MACHINE NAME: how often the last search reported MACHINE, over
# IPv4 or IPv6, in the daemon's answers; fails when the console did not go
# on to explore it (its daemon did not list its shares since, nor did the
# console say it could not).
reported() {
  local v4 v6 count before
  v4=$(netns_in "$1" ip -4 -o address show dev eth0 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
  v6=$(netns_ipv6 "$1")
  count=$(printf '%s\n' "$hosts" | grep -cxF -e "$v4" -e "$v6%eth0" || true)
  eval "before=\$listed_${2//-/_}"
  # A server that has just stopped is explored too, and refuses.
  if [ "$count" -gt 0 ] &&
    [ "$(grep -c 'shares for' "$netns_dir/lumaportd-$2.log" || true)" -le "$before" ] &&
    ! printf '%s\n' "$output" | grep -qF -e "cannot explore $v4:" -e "cannot explore $v6%eth0:"; then
    netns_fail "the console did not go on to explore $2 ($v4 / $v6%eth0)"
  fi
  echo "$count"
}

expect_found() {  # expect_found COUNT_A COUNT_B WHAT
  local found_a found_b
  search
  found_a=$(reported "$a" srv-a)
  found_b=$(reported "$b" srv-b)
  [ "$found_a" = "$1" ] && [ "$found_b" = "$2" ] ||
    netns_fail "$3: srv-a reported $found_a times, srv-b $found_b times; hosts: $hosts"
  netns_log "ok: $3"
}

# srv-a's daemon starts before its avahi-daemon: it announces once that one runs.
start_daemon "$a" srv-a 7243
daemon_a=$netns_last
netns_start_avahi "$b"
avahi_b=$netns_last
netns_start_avahi "$c"
avahi_c=$netns_last
start_daemon "$b" srv-b 7243
daemon_b=$netns_last
start_daemon "$c" client off
daemon_c=$netns_last
netns_start_avahi "$a"
# srv-a shares a device, srv-b none.
netns_in "$a" env LUMAPORT_SOCKET="$netns_dir/srv-a.sock" "$lumaportc" -t 2000 \
  share 3240 1-1.2 office >/dev/null
netns_until 30 "announcement of srv-a" announced srv-a 1
netns_until 30 "announcement of srv-b" announced srv-b 1
expect_found 1 1 "both servers found once each, srv-a after its avahi-daemon came late"
[ "$output" = "remote remote:169.254.0.1:3240/usb1/port1.2,nick=office" ] ||
  netns_fail "ls net should list srv-a's one share and nothing of srv-b: $output"
netns_log "ok: ls net lists srv-a's share"

# The window's "Find All" is told of the same servers, shows the same ports,
# and "Add remote device" adds srv-a's to the client's remote ports.
if [ -n "$find_dialog_test" ]; then
  printf '%s\n' "$output" >"$netns_dir/ls-net.out"
  # shellcheck disable=SC2086 # one argument per host
  netns_spawn "$c" "$netns_dir/window.log" env QT_QPA_PLATFORM=offscreen "$find_dialog_test" \
    "$netns_dir/client.sock" "$netns_dir/ls-net.out" $hosts
  wait "$netns_last" || netns_fail "the window's search: $(cat "$netns_dir/window.log")"
  added="remote:169.254.0.1:3240/usb1/port1.2,nick=office"
  remote=$(netns_in "$c" env LUMAPORT_SOCKET="$netns_dir/client.sock" "$lumaportc" -t 2000 ls remote)
  printf '%s\n' "$remote" | grep -qF "$added" ||
    netns_fail "the port added from the window is not among the remote ports: $remote"
  netns_in "$c" env LUMAPORT_SOCKET="$netns_dir/client.sock" "$lumaportc" -t 2000 rm "$added" \
    >/dev/null
  netns_log "ok: the window's search shows what ls net shows, and adds from it"
else
  netns_log "skipped: the window's search (a build without the window)"
fi

# srv-b's avahi-daemon restarts: its daemon announces itself again.
netns_kill "$avahi_b"
netns_start_avahi "$b"
netns_until 30 "new announcement of srv-b" announced srv-b 2
expect_found 1 1 "srv-b found again after its avahi-daemon restarted"

# srv-b's daemon stops and withdraws: the client's avahi-daemon forgets it a
# second after the goodbye, and from then on searches no longer find it.
kill -TERM "$daemon_b"
netns_until 20 "srv-b's daemon to stop" netns_log_has "$netns_dir/lumaportd-srv-b.log" 0 stopped
stopped=$(milliseconds)
for attempt in 1 2 3 4 5; do
  search
  [ "$(reported "$b" srv-b)" = 0 ] && break
  netns_log "srv-b is still known $(($(milliseconds) - stopped)) ms after it stopped"
done
expect_found 1 0 "a stopped server disappears from the next search"

# The client's avahi-daemon stops: a search says why it cannot run, and the
# daemon logs the absence once however often it is asked.
netns_kill "$avahi_c"
for attempt in 1 2; do
  search
  printf '%s\n' "$output" | grep -qxF \
    "error: searching for servers needs avahi-daemon, which is not running" ||
    netns_fail "no clear error without avahi-daemon: $output"
done
absent=$(grep -c "until avahi-daemon runs" "$netns_dir/lumaportd-client.log" || true)
[ "$absent" = 1 ] || netns_fail "the absence of avahi-daemon was logged $absent times"
netns_log "ok: no avahi-daemon gives a clear error, logged once"

# The daemons stop cleanly; built with the sanitizers, they report nothing.
for daemon in $daemon_a $daemon_c; do netns_kill "$daemon"; done
if grep -l -e "AddressSanitizer" -e "runtime error:" "$netns_dir"/lumaportd-*.log; then
  netns_fail "a daemon's log holds a sanitizer report"
fi
