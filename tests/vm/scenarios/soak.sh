# The endurance soak: one server and two clients, six devices of every kind
# under continuous checked use, and faults drawn from a seed at random times
# and lengths (bench/soak/README.md). After each fault every device is
# accounted for within a bound: still in use with its data right where the
# fault table says its session continues, gone and back again where it says
# the session ends. The daemons' resources must stay flat, and every warning
# they log must be one the fault explains. SOAK_SEED and SOAK_MINUTES, set
# by bench/soak/run before this script, choose the run.
. /lib.sh
load_modules usbip-host vhci-hcd dummy_hcd=num=6 libcomposite usb_f_acm usb_f_hid usb_f_ncm \
  usb_f_mass_storage usb-storage sd_mod cdc-acm usbhid hid-generic evdev cdc_ncm
seed=${SOAK_SEED:-1}
minutes=${SOAK_MINUTES:-5}
grace=20
# How long a device may take to be back in use once its fault has ended.
bound=$((grace + 120))
state=/tmp/soak
mkdir -p "$state"
echo "soak: seed $seed, $minutes minutes, grace time $grace s"

# The second client on a veth pair of its own: 10.97.0.0/24, the server
# being 10.97.0.1 there. The stranger who floods sits beside it on
# 10.97.0.9.
netns_pair
ip netns add client2
ip link add veth-server2 netns server type veth peer name veth-client2 netns client2
ip -n server addr add 10.97.0.1/24 dev veth-server2
ip -n client2 addr add 10.97.0.2/24 dev veth-client2
ip -n client2 addr add 10.97.0.9/24 dev veth-client2
for side in server client2; do
  ip -n "$side" link set lo up
done
ip -n server link set veth-server2 up
ip -n client2 link set veth-client2 up

# The devices: NAME KIND PRODUCT CLIENT TCP_PORT ENCRYPT COMPRESS, each on
# its own dummy_hcd port.
cat > "$state"/devices <<'DEVICES'
disk-a disk Soak-Disk-A client 3240 y n
serial serial Soak-Serial client 3241 n n
network network Soak-Network client 3242 n n
disk-b disk Soak-Disk-B client2 3243 n y
keyboard keyboard Soak-Keyboard client2 3244 n n
composite composite Soak-Composite client2 3245 y y
DEVICES
devices=$(cut -d' ' -f1 "$state"/devices)
field() { # field NAME COLUMN
  awk -v name="$1" -v column="$2" '$1 == name { print $column }' "$state"/devices
}
kind_of() { field "$1" 2; }
product_of() { field "$1" 3; }
client_of() { field "$1" 4; }
tcp_port_of() { field "$1" 5; }
server_address_of() { [ "$1" = client ] && echo 10.99.0.1 || echo 10.97.0.1; }
veth_of() { [ "$1" = client ] && echo veth-client || echo veth-client2; }
devices_of() { for _name in $devices; do [ "$(client_of "$_name")" = "$1" ] && echo "$_name"; done; }

udc=0
for name in $devices; do
  case $(kind_of "$name") in
    disk) dd if=/dev/urandom of="$state/$name.img" bs=1M count=8 2>/dev/null
      gadget_create "$name" "$state/$name.img" "Lumaport Soak" "$(product_of "$name")" ;;
    composite) dd if=/dev/urandom of="$state/$name.img" bs=1M count=8 2>/dev/null
      gadget_composite "$name" "$state/$name.img" "Lumaport Soak" "$(product_of "$name")" ;;
    serial) gadget_serial "$name" "Lumaport Soak" "$(product_of "$name")" ;;
    keyboard) gadget_keyboard "$name" "Lumaport Soak" "$(product_of "$name")" ;;
    network) gadget_network "$name" "Lumaport Soak" "$(product_of "$name")" ;;
  esac
  echo "dummy_udc.$udc" > "$state/$name.udc"
  udc=$((udc + 1))
done

# busid_of NAME: the gadget's bus id on the server's side (its twin on
# vhci-hcd, in the same kernel, has the same product string).
busid_of() {
  for _usb in /sys/bus/usb/devices/*; do
    case $(readlink -f "$_usb") in */vhci_hcd.*) continue ;; esac
    [ "$(cat "$_usb"/product 2>/dev/null)" = "$(product_of "$1")" ] &&
      { basename "$_usb"; return 0; }
  done
  return 1
}

# plug NAME: plugs the gadget in and waits for it on the server's bus.
plug() {
  gadget_plug "$1" "$(cat "$state/$1.udc")"
  wait_for 60 "the $1 gadget on the server's bus" busid_of "$1"
}

# server_network: the gadget's end of the USB network link in the server's
# namespace on 10.98.0.1, once it exists.
server_network() {
  _nic=$(gadget_ifname network)
  ip -n server link show "$_nic" >/dev/null 2>&1 || ip link set "$_nic" netns server
  ip -n server addr show dev "$_nic" | grep -q 10.98.0.1 ||
    ip -n server addr add 10.98.0.1/24 dev "$_nic"
  ip -n server link set "$_nic" up
}

mkdir -p /etc/soak-server
echo "ignore class=09" > /etc/soak-server/share.rules
server_options="--grace $grace --rules-dir /etc/soak-server"
client_options="--grace $grace"
daemon_start server "$server_options"
daemon_start client "$client_options"
daemon_start client2 "$client_options"

# share NAME: the server shares the device on its TCP port.
share() {
  lc server share "$(tcp_port_of "$1")" "$(busid_of "$1")" "$1" "$(field "$1" 6)" \
    "$(field "$1" 7)" >/dev/null || fail "the server refused to share $1"
}

# shared_text NAME: the server's text of its share of the device.
shared_text() {
  lc server ls shared | sed -n "s/^shared \(local:$(busid_of "$1")@[^ ]*\).*/\1/p" | grep .
}

# share_dropped NAME: whether the server no longer shares the device.
share_dropped() { ! lc server ls shared | grep -q ":$(tcp_port_of "$1")"; }

# remote_text NAME: the client's text of the device's remote port.
remote_text() { cat "$state/$1.remote"; }

# port_state NAME: the state of the device's remote port on its client.
port_state() {
  LUMAPORT_SOCKET=/run/$(client_of "$1")/lumaportd.sock lumaportc -t 300 ls remote |
    awk -v port=":$(tcp_port_of "$1")/" 'index($0, port) { print $1; exit }'
}

# twin NAME: the bus id of the device's twin on vhci-hcd.
twin() { vhci_busid_of "$(product_of "$1")"; }

# identity NAME: the twin and its device number: a session that ends and
# comes back gives a new one.
identity() {
  _twin=$(twin "$1") || return 1
  echo "$_twin/$(cat /sys/bus/usb/devices/"$_twin"/devnum)"
}

# client_network: the client's end of the USB network link in the client's
# namespace on 10.98.0.2, and traffic over it.
client_network() {
  ip netns exec client ping -c 1 -W 2 10.98.0.1 >/dev/null 2>&1 && return 0
  _usb=$(twin network) || return 1
  _nic=$(net_of "$_usb") || return 1
  ip link set "$_nic" netns client
  ip -n client addr add 10.98.0.2/24 dev "$_nic"
  ip -n client link set "$_nic" up
  ip netns exec client ping -c 1 -W 2 10.98.0.1 >/dev/null 2>&1
}

# ready NAME: whether the device is in use on its client: its port
# connected, its twin there with the host's end it gives.
ready() {
  [ "$(port_state "$1")" = connected ] || return 1
  _usb=$(twin "$1") || return 1
  case $(kind_of "$1") in
    disk) disk_of "$_usb" >/dev/null ;;
    serial) tty_of "$_usb" >/dev/null ;;
    keyboard) event_of "$_usb" >/dev/null ;;
    composite) tty_of "$_usb" >/dev/null && disk_of "$_usb" >/dev/null ;;
    network) server_network && client_network ;;
  esac
}

all_ready() {
  for _name in $devices; do ready "$_name" || return 1; done
}

# The two clients share this machine's one vhci-hcd, where two machines
# would each have their own: when both attach at once, one may find the
# virtual port it chose just taken ("Device or resource busy"), and that
# remote port gives up. mend_port_races connects such a port again and
# counts it; a client on a machine of its own does not meet this.
mend_port_races() {
  for _name in $devices; do
    [ "$(port_state "$_name")" = disconnected ] || continue
    _client=$(client_of "$_name")
    _seen=$(grep -F ":$(tcp_port_of "$_name")/" /tmp/"$_client".log |
      grep -c "cannot attach .*Device or resource busy" || true)
    [ "$_seen" -gt "$(grep -c "^$_name$" "$state"/races || true)" ] || continue
    echo "$_name" >> "$state"/races
    echo "soak: $_name lost a race for a virtual port with the other client; connecting it again"
    lc "$_client" connect "$(remote_text "$_name")" >/dev/null
  done
}

# back_in_use: every device in use, once port races are mended.
back_in_use() {
  mend_port_races
  all_ready
}

# gone NAME: whether the device's twin has left its client, or another
# twin has come in its place already (a slow look can miss the gap).
gone() {
  _now=$(identity "$1") || return 0
  [ "$_now" != "$(cat "$state/$1.identity")" ]
}

for name in $devices; do
  plug "$name"
done
wait_for 60 "the server's own drivers to take the disks" disk_of "$(busid_of disk-a)"
for name in $devices; do
  share "$name"
  client=$(client_of "$name")
  lc "$client" explore "$(server_address_of "$client")" | sed -n "s/^remote //p" |
    grep ":$(tcp_port_of "$name")/" > "$state/$name.remote" ||
    fail "$client does not find the share of $name"
  lc "$client" add "$(remote_text "$name")" >/dev/null || fail "$client cannot add $name"
  lc "$client" connect "$(remote_text "$name")" >/dev/null
done
wait_for "$bound" "every device in use" all_ready
for name in $devices; do
  identity "$name" > "$state/$name.identity"
done
no_kernel_trouble
echo "soak: every device in use"

# --- use: a round of probes of every device that is in use.

# probe NAME ROUND SECONDS: checks the device for SECONDS in the
# background; its account goes to $state/NAME.out, its status to NAME.rc.
probe() {
  rm -f "$state/$1.rc"
  _drain=$((grace + 40))
  _usb=$(twin "$1") || _usb=none
  _disk=/dev/$(disk_of "$_usb" 2>/dev/null || echo gone)
  _tty=/dev/$(tty_of "$_usb" 2>/dev/null || echo gone)
  case $(kind_of "$1") in
    disk) _probe="soak_probe disk $1 $_disk $state/$1.ledger $2 $3" ;;
    serial) _probe="soak_probe serial $1.$2 $(gadget_tty "$1") $_tty $3 $_drain" ;;
    keyboard) _probe="soak_probe keys $1.$2 $(gadget_hidg "$1") \
/dev/input/$(event_of "$_usb" 2>/dev/null || echo gone) $3 $_drain" ;;
    composite) _probe="composite_probe $1 $_disk $_tty $2 $3 $_drain" ;;
    network) _probe="network_rounds $2 $3" ;;
  esac
  ( _rc=0; eval "$_probe" > "$state/$1.out" 2>&1 || _rc=$?; echo $_rc > "$state/$1.rc" ) &
}

# composite_probe NAME DISK TTY ROUND SECONDS DRAIN: the composite device's
# two functions at once, its disk beside its serial port; the worse account
# of the two (damaged, then incomplete) is its status.
composite_probe() {
  soak_probe disk "$1" "$2" "$state/$1.ledger" "$4" "$5" &
  _disk_probe=$!
  _serial_rc=0
  soak_probe serial "$1.$4" "$(gadget_tty "$1")" "$3" "$5" "$6" || _serial_rc=$?
  _disk_rc=0
  wait "$_disk_probe" || _disk_rc=$?
  if [ "$_serial_rc" = 1 ] || [ "$_disk_rc" = 1 ]; then return 1; fi
  [ "$_serial_rc" = 0 ] && return "$_disk_rc"
  return "$_serial_rc"
}

# network_rounds ROUND SECONDS: UDP round trips and a TCP stream compared
# byte for byte over the USB network link, again and again for SECONDS.
network_rounds() {
  _until=$(($(date +%s) + $2))
  while :; do
    device_exercise network server,client,10.98.0.1 20 1 "soak-$1" || return 3
    echo "checked network bytes 1048576"
    [ "$(date +%s)" -lt "$_until" ] || return 0
  done
}

probes_done() {
  for _name in $devices; do [ -f "$state/$_name.rc" ] || return 1; done
}

# use_round ROUND SECONDS: probes every device for SECONDS and waits for
# their accounts.
use_round() {
  for _name in $devices; do probe "$_name" "$1" "$2"; done
}
wait_round() {
  wait_for $(($1 + grace + 120)) "the probes of round $2" probes_done
  for _name in $devices; do
    grep "^checked .* bytes " "$state/$_name.out" | awk '{ s += $4 } END { print s + 0 }' >> "$state"/bytes
  done
}

# --- resources: both daemons' memory, descriptors, threads and log size.
sample() {
  for _side in server client client2; do
    _pid=$(cat /run/"$_side"/pid)
    [ -d /proc/"$_pid" ] || continue
    echo "$_side $_pid rss-kib $(awk '/^VmRSS:/ { print $2 }' /proc/"$_pid"/status)"
    echo "$_side $_pid fds $(ls /proc/"$_pid"/fd | wc -l)"
    echo "$_side $_pid threads $(awk '/^Threads:/ { print $2 }' /proc/"$_pid"/status)"
  done >> "$state"/samples
}
log_sizes() { for _side in server client client2; do wc -c < /tmp/"$_side".log; done | tr '\n' ' '; }

# quiet_log_growth BEFORE: what each daemon logged during a quiet round.
quiet_log_growth() {
  set -- $1
  for _side in server client client2; do
    _pid=$(cat /run/"$_side"/pid)
    echo "$_side $_pid quiet-log-bytes $(($(wc -c < /tmp/"$_side".log) - $1))"
    shift
  done >> "$state"/samples
}

# --- warnings: every one since MARKS must be explained by KINDS.
log_marks() { for _side in server client client2; do wc -l < /tmp/"$_side".log; done | tr '\n' ' '; }
explain_warnings() { # explain_warnings "MARKS" KINDS
  _kinds=$2
  set -- $1
  for _side in server client client2; do
    tail -n +$(($1 + 1)) /tmp/"$_side".log > "$state"/new.log
    if ! soak_probe explain "$_kinds" < "$state"/new.log > "$state"/unexplained; then
      cat "$state"/unexplained
      fail "round $round: lumaportd in $_side logged warnings that ${_kinds:-quiet use} does not explain (above)"
    fi
    shift
  done
}

# --- faults: each applied for its length, then ended.

# affected NAME: whether the fault now applied reaches the device.
affected() {
  case $scope in
    all) return 0 ;;
    client) [ "$(client_of "$1")" = "$target" ] ;;
    device) [ "$1" = "$target" ] ;;
  esac
}

# reached_gone: every device the fault reaches has left its client.
reached_gone() {
  for _name in $devices; do
    affected "$_name" || continue
    gone "$_name" || return 1
  done
}

restart_options() { [ "$1" = server ] && echo "$server_options" || echo "$client_options"; }

address_step() { # the other of the client's two addresses
  _net=$([ "$1" = client ] && echo 10.99.0 || echo 10.97.0)
  _now=$(ip -n "$1" addr show dev "$(veth_of "$1")" | sed -n "s/.*inet \($_net\.[23]\)\/.*/\1/p")
  _next=$_net.$((5 - ${_now##*.}))
  ip -n "$1" addr del "$_now"/24 dev "$(veth_of "$1")"
  ip -n "$1" addr add "$_next"/24 dev "$(veth_of "$1")"
  echo "$1 moves from $_now to $_next"
}

# apply_fault: $kind with $length and $target, until its cause ends.
apply_fault() {
  case $kind in
    cut-short)
      ip -n "$target" link set "$(veth_of "$target")" down
      sleep "$length"
      ip -n "$target" link set "$(veth_of "$target")" up ;;
    cut-long)
      ip -n "$target" link set "$(veth_of "$target")" down
      sleep "$length"
      wait_for "$bound" "$target's devices to go with the link cut" reached_gone
      ip -n "$target" link set "$(veth_of "$target")" up ;;
    address) address_step "$target" ;;
    kill-server | restart-server | kill-client | restart-client)
      _side=$([ "$scope" = all ] && echo server || echo "$target")
      case $kind in kill-*) daemon_stop "$_side" KILL ;; *) daemon_stop "$_side" ;; esac
      sleep "$length"
      daemon_start "$_side" "$(restart_options "$_side")" ;;
    unplug)
      gadget_unplug "$target"
      wait_for "$bound" "$target to go when unplugged" gone "$target"
      sleep "$length"
      plug "$target"
      [ "$target" = network ] && server_network
      # A share made by command ends with its device; it is made again.
      wait_for 60 "the server to drop the share of $target" share_dropped "$target"
      share "$target" ;;
    disconnect)
      lc "$(client_of "$target")" disconnect "$(remote_text "$target")" >/dev/null
      wait_for "$bound" "$target to go when disconnected" gone "$target"
      sleep "$length"
      lc "$(client_of "$target")" connect "$(remote_text "$target")" >/dev/null ;;
    unshare)
      lc server unshare "$(shared_text "$target")" >/dev/null || fail "cannot unshare $target"
      wait_for "$bound" "$target to go when unshared" gone "$target"
      sleep "$length"
      share "$target" ;;
    break)
      lc server break "$(shared_text "$target")" >/dev/null || fail "cannot break $target"
      wait_for "$bound" "$target to go when broken off" gone "$target"
      [ "$(port_state "$target")" != connected ] ||
        echo "soak: $target connected again by itself after break"
      sleep "$length"
      # Its client does not come back by itself; its user connects it again.
      lc "$(client_of "$target")" connect "$(remote_text "$target")" >/dev/null ;;
    rules)
      echo "# rules changed at round $round" >> /etc/soak-server/share.rules
      echo "ignore id=dead:$(printf %04x "$round")" >> /etc/soak-server/share.rules
      kill -HUP "$(cat /run/server/pid)" ;;
    flood)
      ip netns exec client2 soak_probe flood 10.97.0.9 10.97.0.1 \
        3240,3241,3242,3243,3244,3245 "$length" "$seed$round" ;;
    *) fail "no way to apply the fault $kind" ;;
  esac
}

# judge_fault: each device's account of the round the fault fell in, and
# its session: continued where the table says so, else ended and back.
judge_fault() {
  for _name in $devices; do
    _rc=$(cat "$state/$_name.rc")
    _now=$(identity "$_name" || echo gone)
    if affected "$_name" && [ "$outcome" = returns ]; then
      [ "$_rc" != 1 ] || { cat "$state/$_name.out"; fail "round $round: $_name damaged by $kind"; }
      [ "$_now" != "$(cat "$state/$_name.identity")" ] ||
        fail "round $round: the session of $_name went on through $kind, which should end it"
      echo "$_name" >> "$state"/ended
    else
      [ "$_rc" = 0 ] || { cat "$state/$_name.out"; fail "round $round: $_name did not carry on through $kind"; }
      [ "$_now" = "$(cat "$state/$_name.identity")" ] ||
        fail "round $round: the session of $_name ended in $kind, which it should ride out"
    fi
    echo "$_now" > "$state/$_name.identity"
  done
}

seconds_since() { echo $(($(date +%s) - $1)); }

# --- the run.
soak_probe table | sed 's/^/fault table: /'
soak_probe schedule "$seed" $((minutes * 60)) "$grace" client,client2 \
  "$(echo $devices | tr ' ' ',')" > "$state"/schedule
: > "$state"/samples
: > "$state"/bytes
: > "$state"/ended
: > "$state"/applied
: > "$state"/pauses
: > "$state"/races
# quiet_round SECONDS: every device in use must be right, the daemons may
# log only what the last fault explains, and their resources are sampled.
quiet_round() {
  round=$((round + 1))
  _before=$(log_sizes)
  use_round "$round" "$1"
  wait_round "$1" "$round"
  for _name in $devices; do
    [ "$(cat "$state/$_name.rc")" = 0 ] ||
      { cat "$state/$_name.out"; fail "round $round: $_name is not right in quiet use"; }
  done
  quiet_log_growth "$_before"
  sample
  explain_warnings "$marks" "$last_kind"
  no_kernel_trouble
}

start=$(date +%s)
soak_end=$((start + minutes * 60))
round=0
last_kind=
marks=$(log_marks)
while read -r gap kind length target scope outcome <&3; do
  quiet_round "$gap"
  # No fault that would outlast the run by much.
  [ $(($(date +%s) + length + 30)) -lt "$soak_end" ] || break

  round=$((round + 1))
  echo "soak: at $(seconds_since "$start") s round $round: $kind for $length s on $target ($outcome)"
  echo "$kind" >> "$state"/applied
  marks=$(log_marks)
  use_round "$round" $((length + 5))
  sleep 1
  apply_fault
  ended=$(date +%s)
  wait_for "$bound" "every device back in use after $kind" back_in_use
  echo "$kind $(seconds_since "$ended")" >> "$state"/pauses
  wait_round "$((length + 5))" "$round"
  judge_fault
  last_kind=$kind
done 3< "$state"/schedule
quiet_round 10

# --- the account.
for name in $devices; do
  case $(kind_of "$name") in
    disk | composite)
      soak_probe disk "$name" "$state/$name.img" "$state/$name.ledger" 0 0 > "$state/$name.out" ||
        { cat "$state/$name.out"; fail "the backing image of $name differs from its ledger"; } ;;
  esac
done
echo "soak: summary (seed $seed, $minutes minutes, replay with bench/soak/run --minutes $minutes --seed $seed)"
sort "$state"/applied | uniq -c | awk '{ printf "soak: faults %s %d\n", $2, $1 }'
echo "soak: faults in all $(wc -l < "$state"/applied), rounds $round"
echo "soak: bytes checked $(awk '{ s += $1 } END { print s + 0 }' "$state"/bytes)"
echo "soak: sessions resumed $(cat /tmp/client.log /tmp/client2.log | grep -c "resumed the connection to" || true)," \
  "taken over $(grep -c "attached anew instead of resuming" /tmp/server.log || true)," \
  "ended $(wc -l < "$state"/ended)," \
  "lost to a race for a virtual port $(wc -l < "$state"/races)"
echo "soak: longest pause $(sort -k2 -n "$state"/pauses | tail -n 1 | awk '{ print $2 " s (after " $1 ")" }')"
echo "soak: log bytes $(log_sizes)(server client client2)"
soak_probe trend < "$state"/samples > "$state"/trend || trend=grew
sed 's/^resources /soak: resources (start middle end) /' "$state"/trend
[ -z "${trend:-}" ] || fail "a daemon's resources grew in the second half (above)"
echo "soak: all checks passed"
