# Sourced by the discovery tests: the emulated machines srv-a (169.254.0.1),
# srv-b (.2) and client (.3) on one private link, each with its own system
# bus (their machine handles in $a, $b and $c), and start_daemon to run a
# lumaportd ($lumaportd, on the tree $sysfs) on one of them.
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/netns/netns.sh"

netns_begin
netns_machine srv-a 169.254.0.1
a=$netns_last
netns_machine srv-b 169.254.0.2
b=$netns_last
netns_machine client 169.254.0.3
c=$netns_last
for machine in $a $b $c; do netns_start_dbus "$machine"; done

# start_daemon MACHINE NAME LISTEN: a lumaportd logging at info level, with
# the rules of $netns_dir/NAME-rules and a state folder (and so a host key
# and pins) of its own, $netns_dir/NAME-state; its process in $netns_last.
start_daemon() {
  mkdir -p "$netns_dir/$2-state"
  printf '{"format":1,"loglevel":6,"compression":false,"shares":[],"remotes":[]}\n' \
    >"$netns_dir/$2-state/state.json"
  mkdir -p "$netns_dir/$2-rules"
  restart_daemon "$@"
}

# restart_daemon MACHINE NAME LISTEN: the lumaportd of start_daemon again,
# with the state it saved as it stopped. A daemon built on the fake kernel
# keeps that kernel's state in $netns_dir/NAME-kernel.
restart_daemon() {
  local machine=$1 name=$2 listen=$3
  mkdir -p "$netns_dir/$name-kernel"
  rm -f "$netns_dir/$name.sock"
  netns_spawn "$machine" "$netns_dir/lumaportd-$name.log" \
    env LUMAPORT_FAKE_KERNEL="$netns_dir/$name-kernel" "$lumaportd" --foreground \
    --socket "$netns_dir/$name.sock" --state "$netns_dir/$name-state/state.json" --sysfs "$sysfs" \
    --listen "$listen" --rules-dir "$netns_dir/$name-rules"
  netns_until 20 "control socket of lumaportd on $name" test -S "$netns_dir/$name.sock"
}

# fingerprint NAME: the key of the daemon NAME, as its administrator prints it.
fingerprint() {
  env LUMAPORT_FAKE_KERNEL="$netns_dir/$1-kernel" "$lumaportd" --fingerprint \
    --state "$netns_dir/$1-state/state.json"
}
