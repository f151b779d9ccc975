# Shell functions for the scenarios that run inside the emulated machine
# (busybox sh). Scenarios start with ". /lib.sh"; every function fails the
# scenario with a message on stderr instead of returning a bad status quietly.
# Their own variables start with "_" where a scenario might use the name.

# Debian's busybox sh runs its own applets before anything in PATH; its ip
# has no network namespaces, iproute2's has.
ip() {
  /sbin/ip "$@"
}

# The same for tc, which busybox has without -n.
tc() {
  /sbin/tc "$@"
}

# Stops the scenario with a message.
fail() {
  echo "FAIL: $*" >&2
  # The daemons' own account, when a scenario runs them.
  for side in server client ${_more_clients:-}; do
    [ -f /tmp/"$side".log ] || continue
    echo "--- the last lines of lumaportd's log in $side" >&2
    tail -n 40 /tmp/"$side".log >&2
    _threads_of "$side" >&2
  done
  # systemd's own account of the daemons, under systemd.
  if [ "$(cat /proc/1/comm)" = systemd ]; then
    echo "--- systemd's last lines of the daemons' units" >&2
    journalctl --no-pager -n 30 -u 'lumaportd@*' >&2 || true
  fi
  echo "--- the last lines of the kernel's log" >&2
  dmesg | tail -n 30 >&2
  exit 1
}

# _threads_of SIDE: where each of that daemon's threads waits, when it runs:
# a daemon stuck in the kernel shows there.
_threads_of() {
  [ -f /run/"$1"/pid ] || return 0
  _pid=$(cat /run/"$1"/pid)
  [ -d /proc/"$_pid"/task ] || return 0
  echo "--- lumaportd's threads in $1 (name: state, kernel function waited in)"
  for _task in /proc/"$_pid"/task/*; do
    # status, not stat: a thread's name may hold spaces ("resumable relay").
    echo "$(cat "$_task"/comm): $(sed -n 's/^State:[[:space:]]*//p' "$_task"/status)," \
      "$(cat "$_task"/wchan)"
    cat "$_task"/stack 2>/dev/null | head -n 12
  done
}

# Mounts proc, sysfs, devtmpfs and configfs where they are not mounted yet.
vm_mount_all() {
  mkdir -p /proc /sys /dev /sys/kernel/config /run /tmp
  mounted /proc || mount -t proc proc /proc
  mounted /sys || mount -t sysfs sysfs /sys
  mounted /dev || mount -t devtmpfs devtmpfs /dev
  modprobe configfs
  mounted /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
}

# mounted DIR: whether something is mounted on DIR.
mounted() {
  grep -qs "^[^ ]* $1 " /proc/mounts
}

# load_modules MODULE[=OPTIONS]... ("dummy_hcd=num=2" passes num=2)
load_modules() {
  for spec in "$@"; do
    module=${spec%%=*}
    options=
    [ "$module" = "$spec" ] || options=$(echo "${spec#*=}" | tr ',' ' ')
    # shellcheck disable=SC2086
    modprobe "$module" $options || fail "cannot load the kernel module $module"
  done
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it
# succeeds; fails the scenario naming WHAT once SECONDS have passed.
wait_for() {
  limit=$1 what=$2
  shift 2
  deadline=$(($(date +%s) + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "waited $limit s for $what"
    sleep 0.2
  done
}

# wait_for_file SECONDS PATH
wait_for_file() {
  wait_for "$1" "$2 to appear" test -e "$2"
}

# wait_for_no_file SECONDS PATH
wait_for_no_file() {
  wait_for "$1" "$2 to go away" test ! -e "$2"
}

# gadget_new NAME MANUFACTURER PRODUCT [SERIAL]: an empty gadget with one
# configuration, c.1, to which the functions below are added.
gadget_new() {
  gadget=/sys/kernel/config/usb_gadget/$1
  mkdir "$gadget" || fail "cannot make the gadget $1 (is libcomposite loaded?)"
  echo 0x1d6b > "$gadget"/idVendor
  echo 0x0104 > "$gadget"/idProduct
  mkdir "$gadget"/strings/0x409
  echo "$2" > "$gadget"/strings/0x409/manufacturer
  echo "$3" > "$gadget"/strings/0x409/product
  echo "${4:-$1}" > "$gadget"/strings/0x409/serialnumber
  mkdir "$gadget"/configs/c.1
}

# gadget_function NAME FUNCTION [ATTRIBUTE=VALUE]...: makes the function
# (such as acm.stick), sets its attributes (which the kernel takes only
# before this) and adds it to the gadget's configuration.
gadget_function() {
  _function=/sys/kernel/config/usb_gadget/$1/functions/$2
  mkdir "$_function" || fail "cannot make the function $2 of the gadget $1 (is its module loaded?)"
  shift 2
  for _setting in "$@"; do
    echo "${_setting#*=}" > "$_function/${_setting%%=*}"
  done
  ln -s "$_function" "${_function%/functions/*}"/configs/c.1/
}

# gadget_storage NAME IMAGE: adds a mass-storage function whose only disk
# is the file IMAGE.
gadget_storage() {
  gadget_function "$1" mass_storage.0 lun.0/file="$2"
}

# gadget_create NAME IMAGE MANUFACTURER PRODUCT [SERIAL]: a mass-storage
# gadget (not yet plugged in) whose only disk is the file IMAGE.
gadget_create() {
  gadget_new "$1" "$3" "$4" "${5:-$1}"
  gadget_storage "$1" "$2"
}

# gadget_serial NAME MANUFACTURER PRODUCT: a serial port (CDC ACM, usb_f_acm),
# /dev/ttyGSn on the gadget's side (gadget_tty) and cdc-acm's /dev/ttyACMn on
# the host's (tty_of).
gadget_serial() {
  gadget_new "$1" "$2" "$3"
  echo 0x0105 > /sys/kernel/config/usb_gadget/"$1"/idProduct
  gadget_function "$1" acm."$1"
}

# gadget_keyboard NAME MANUFACTURER PRODUCT: a boot keyboard (usb_f_hid)
# taking 8-byte reports on /dev/hidgN (gadget_hidg); usbhid, hid-generic and
# evdev make it /dev/input/eventM on the host's side (event_of).
gadget_keyboard() {
  gadget_new "$1" "$2" "$3"
  echo 0x0106 > /sys/kernel/config/usb_gadget/"$1"/idProduct
  _hid=/sys/kernel/config/usb_gadget/$1/functions/hid.$1
  mkdir "$_hid" || fail "cannot make the keyboard function of $1 (is usb_f_hid loaded?)"
  echo 1 > "$_hid"/protocol
  echo 1 > "$_hid"/subclass
  echo 8 > "$_hid"/report_length
  # The boot keyboard's report descriptor (binary, hence not through
  # gadget_function): modifiers, a reserved byte, five LEDs out, six keys in
  # (usages 0-101). In octal, which every printf takes (dash's has no \x).
  printf '\005\001\011\006\241\001\005\007\031\340\051\347\025\000\045\001\165\001\225\010\201\002\225\001\165\010\201\003\225\005\165\001\005\010\031\001\051\005\221\002\225\001\165\003\221\003\225\006\165\010\025\000\045\145\005\007\031\000\051\145\201\000\300' \
    > "$_hid"/report_desc
  ln -s "$_hid" /sys/kernel/config/usb_gadget/"$1"/configs/c.1/
}

# gadget_network NAME MANUFACTURER PRODUCT: a network adapter (CDC NCM,
# usb_f_ncm): the interface gadget_ifname names on the gadget's side, and
# cdc_ncm's (net_of) on the host's.
gadget_network() {
  gadget_new "$1" "$2" "$3"
  echo 0x0107 > /sys/kernel/config/usb_gadget/"$1"/idProduct
  gadget_function "$1" ncm."$1" dev_addr=02:00:00:98:00:01 host_addr=02:00:00:98:00:02
}

# gadget_composite NAME IMAGE MANUFACTURER PRODUCT: one device with a serial
# port and a disk (the file IMAGE) at once.
gadget_composite() {
  gadget_new "$1" "$3" "$4"
  echo 0x0108 > /sys/kernel/config/usb_gadget/"$1"/idProduct
  gadget_function "$1" acm."$1"
  gadget_storage "$1" "$2"
}

# gadget_tty NAME: the gadget's own end of its serial port, /dev/ttyGSn.
gadget_tty() {
  echo /dev/ttyGS"$(cat /sys/kernel/config/usb_gadget/"$1"/functions/acm."$1"/port_num)"
}

# gadget_hidg NAME: the gadget's own end of its keyboard, /dev/hidgN.
gadget_hidg() {
  echo /dev/hidg"$(cut -d: -f2 /sys/kernel/config/usb_gadget/"$1"/functions/hid."$1"/dev)"
}

# gadget_ifname NAME: the gadget's own network interface (such as usb0),
# once it is plugged in.
gadget_ifname() {
  cat /sys/kernel/config/usb_gadget/"$1"/functions/ncm."$1"/ifname
}

# gadget_plug NAME [UDC]: connects the gadget to a dummy_hcd port
# (dummy_udc.0 unless given), where it appears as a USB device.
gadget_plug() {
  echo "${2:-dummy_udc.0}" > /sys/kernel/config/usb_gadget/"$1"/UDC ||
    fail "cannot plug the gadget $1 into ${2:-dummy_udc.0}"
}

# gadget_unplug NAME
gadget_unplug() {
  echo "" > /sys/kernel/config/usb_gadget/"$1"/UDC || fail "cannot unplug the gadget $1"
}

# usb_busid_of PRODUCT: prints the bus id (such as 17-1) of the USB device
# whose product string is PRODUCT; fails when there is none.
usb_busid_of() {
  for _usb in /sys/bus/usb/devices/*; do
    [ "$(cat "$_usb"/product 2>/dev/null)" = "$1" ] && { basename "$_usb"; return 0; }
  done
  return 1
}

# disk_of BUSID: prints the block device name (such as sda) of the disk on
# the USB device BUSID; fails when it has none.
disk_of() {
  for _block in /sys/block/sd*; do
    case $(readlink -f "$_block") in
      */"$1"/*) basename "$_block"; return 0 ;;
    esac
  done
  return 1
}

# wait_for_disk SECONDS BUSID: prints the disk of BUSID once it has appeared
# and its /dev node exists.
wait_for_disk() {
  wait_for "$1" "a disk on USB device $2" disk_of "$2"
  _block=$(disk_of "$2")
  wait_for_file "$1" /dev/"$_block"
  echo "$_block"
}

# driven_by BUSID DRIVER: whether DRIVER (such as cdc_acm, usbhid, cdc_ncm,
# usb-storage, snd-usb-audio) drives one of the interfaces of the USB device
# BUSID.
driven_by() {
  for _driver in /sys/bus/usb/devices/"$1":*/driver; do
    [ "$(basename "$(readlink "$_driver")")" = "$2" ] && return 0
  done
  return 1
}

# vhci_busid_of PRODUCT: the bus id of the device with that product string
# on vhci-hcd (the client's twin of a shared device); fails when none.
vhci_busid_of() {
  for _usb in /sys/bus/usb/devices/*; do
    case $(readlink -f "$_usb") in
      */vhci_hcd.*) [ "$(cat "$_usb"/product 2>/dev/null)" = "$1" ] &&
        { basename "$_usb"; return 0; } ;;
    esac
  done
  return 1
}

# tty_of BUSID, event_of BUSID, net_of BUSID: the host's end of the USB
# device BUSID: its ttyACMn, its input eventM, its network interface. Each
# fails while there is none.
tty_of() {
  for _tty in /sys/bus/usb/devices/"$1":*/tty/ttyACM*; do
    [ -e /dev/"$(basename "$_tty")" ] && { basename "$_tty"; return 0; }
  done
  return 1
}
event_of() {
  for _event in /sys/bus/usb/devices/"$1":*/*/input/input*/event*; do
    [ -e /dev/input/"$(basename "$_event")" ] && { basename "$_event"; return 0; }
  done
  return 1
}
net_of() {
  for _net in /sys/bus/usb/devices/"$1":*/net/*; do
    [ -e "$_net" ] && { basename "$_net"; return 0; }
  done
  return 1
}

# netns_pair: the network namespaces "server" (10.99.0.1/24) and "client"
# (10.99.0.2/24), joined by a veth pair, loopback up in each.
netns_pair() {
  modprobe veth || fail "cannot load the kernel module veth"
  ip netns add server
  ip netns add client
  ip link add veth-server netns server type veth peer name veth-client netns client
  ip -n server addr add 10.99.0.1/24 dev veth-server
  ip -n client addr add 10.99.0.2/24 dev veth-client
  for side in server client; do
    ip -n "$side" link set lo up
    ip -n "$side" link set veth-"$side" up
  done
}

# netns_client NAME ADDRESS: one more client namespace, NAME, at ADDRESS in
# 10.99.0.0/24 after netns_pair: its veth's far end in the server's namespace
# carries no address, a route to ADDRESS alone, and the server answers for
# 10.99.0.1 on it as on veth-server. Cut it on the client's end: taking the
# server's end down drops that route.
netns_client() {
  ip netns add "$1"
  ip link add veth-"$1" netns "$1" type veth peer name to-"$1" netns server
  ip -n "$1" addr add "$2"/24 dev veth-"$1"
  ip -n "$1" link set lo up
  ip -n "$1" link set veth-"$1" up
  ip -n server link set to-"$1" up
  ip -n server route add "$2"/32 dev to-"$1"
  _more_clients="${_more_clients:-} $1"
}

# Two lumaportd daemons, one in each namespace of netns_pair: "server" and
# "client". Each keeps its socket, state and keys in /run/SIDE and logs to
# /tmp/SIDE.log.
#
# Both share one kernel, where two machines would each have their own. Each
# gives back at start only what its own record (beside its socket) names, so
# neither frees the other's devices; still each runs in a mount namespace
# where the other machine's half is an empty directory, as on two machines:
# the server sees no vhci-hcd, the client no usbip-host.

# daemon_start SIDE [OPTIONS]: starts lumaportd in the namespace SIDE, with
# OPTIONS (one word list) added to its command line, and waits for its socket.
daemon_start() {
  mkdir -p /run/"$1" /run/empty
  rm -f /run/"$1"/lumaportd.sock
  case $1 in
    server) _other=/sys/devices/platform/vhci_hcd.0 ;;
    *) _other=/sys/bus/usb/drivers/usbip-host ;;
  esac
  modprobe usbip-host
  modprobe vhci-hcd
  # /sbin/ip itself, not the function, and exec: $! is then the daemon.
  /sbin/ip netns exec "$1" sh -c "mount --bind /run/empty $_other && exec lumaportd \
    --foreground --socket /run/$1/lumaportd.sock --state /run/$1/state.json ${2:-}" \
    >>/tmp/"$1".log 2>&1 &
  echo $! > /run/"$1"/pid
  wait_for 60 "lumaportd in $1 to listen" test -S /run/"$1"/lumaportd.sock
}

# daemon_stop SIDE [SIGNAL]: ends that daemon (SIGTERM unless given) and
# waits for its process to go.
daemon_stop() {
  pid=$(cat /run/"$1"/pid)
  kill -"${2:-TERM}" "$pid"
  wait_for 60 "lumaportd in $1 to end" sh -c "! kill -0 $pid"
}

# The package's daemon under systemd (run-vm --systemd), one unit per
# namespace: lumaportd@server and lumaportd@client, instances of the
# installed lumaportd.service with the socket, state, log and hidden half of
# daemon_start. The instance's own drop-ins (under /run/systemd/system) hold
# its options and environment.

# packages_install DEB...: dpkg installs the packages (the built ones come
# into the machine as programs of run-vm) and makes lumaportd@.service of
# the installed unit.
packages_install() {
  # man-db's trigger would index every manual of the host's root over 9p;
  # the host's policy-rc.d (a container's) would forbid the maintainer
  # scripts to restart or stop services, which a machine lets them do.
  rm -f /var/lib/man-db/auto-update /usr/sbin/policy-rc.d
  dpkg -i "$@" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg cannot install $*"; }
  _unit=/lib/systemd/system/lumaportd.service
  [ -f "$_unit" ] || fail "the package installs no $_unit"
  _dropins=/etc/systemd/system/lumaportd@.service.d
  cp "$_unit" /etc/systemd/system/lumaportd@.service
  mkdir -p "$_dropins"
  cat >"$_dropins"/namespace.conf <<UNIT
[Service]
NetworkNamespacePath=/run/netns/%i
ExecStart=
ExecStart=$(sed -n 's/^ExecStart=//p' "$_unit") --socket /run/%i/lumaportd.sock --state /run/%i/state.json \$LUMAPORT_OPTIONS
RuntimeDirectory=%i
RuntimeDirectoryPreserve=yes
StandardOutput=append:/tmp/%i.log
StandardError=inherit
UNIT
  for _side in server client; do
    mkdir -p /etc/systemd/system/lumaportd@"$_side".service.d
    case $_side in
      server) _other=/sys/devices/platform/vhci_hcd.0 ;;
      *) _other=/sys/bus/usb/drivers/usbip-host ;;
    esac
    printf '[Service]\nTemporaryFileSystem=%s:ro\n' "$_other" \
      >/etc/systemd/system/lumaportd@"$_side".service.d/hide.conf
  done
  systemctl daemon-reload
}

# unit_options SIDE [OPTIONS]: lumaportd's options (one word list) for that
# side's unit from its next start; unit_env SIDE [NAME=VALUE]: one variable
# in its environment (none unless given).
unit_options() {
  _unit_dropin "$1" options "Environment=\"LUMAPORT_OPTIONS=${2:-}\""
}
unit_env() {
  _unit_dropin "$1" environment "${2:+Environment=$2}"
}
_unit_dropin() {
  mkdir -p /run/systemd/system/lumaportd@"$1".service.d
  printf '[Service]\n%s\n' "$3" >/run/systemd/system/lumaportd@"$1".service.d/"$2".conf
  systemctl daemon-reload
}

# unit_pid SIDE: the main process of that side's unit (0 when none).
unit_pid() {
  systemctl show -p MainPID --value lumaportd@"$1".service
}

# _unit_answers SIDE OLD_PID: whether a process other than OLD_PID runs
# the unit and answers on its socket.
_unit_answers() {
  _pid=$(unit_pid "$1")
  [ "$_pid" != 0 ] && [ "$_pid" != "$2" ] &&
    LUMAPORT_SOCKET=/run/$1/lumaportd.sock timeout 20 lumaportc -t 300 ls shared >/dev/null 2>&1
}

# _unit_wait SIDE OLD_PID WHAT: waits for a new process to answer, and
# notes its pid where fail looks for it.
_unit_wait() {
  wait_for 90 "lumaportd@$1 to answer $3" _unit_answers "$1" "$2"
  unit_pid "$1" >/run/"$1"/pid
}

# unit_start SIDE [OPTIONS]: starts lumaportd@SIDE with OPTIONS and waits
# for it to answer.
unit_start() {
  unit_options "$1" "${2:-}"
  modprobe usbip-host
  modprobe vhci-hcd
  systemctl start lumaportd@"$1".service || fail "lumaportd@$1 does not start"
  _unit_wait "$1" 0 "after its start"
}

# unit_kill SIDE SIGNAL: sends SIGNAL to the unit's daemon (systemctl kill)
# and waits for systemd to have started it again (Restart=on-failure).
unit_kill() {
  _old=$(unit_pid "$1")
  systemctl kill -s "$2" --kill-whom=main lumaportd@"$1".service ||
    fail "cannot send $2 to lumaportd@$1"
  _unit_wait "$1" "$_old" "again after $2"
}

# unit_restart SIDE: systemctl restart, as an administrator does it.
unit_restart() {
  _old=$(unit_pid "$1")
  systemctl restart lumaportd@"$1".service || fail "lumaportd@$1 does not restart"
  _unit_wait "$1" "$_old" "after its restart"
}

# unit_stop SIDE
unit_stop() {
  systemctl stop lumaportd@"$1".service || fail "lumaportd@$1 does not stop"
}

# lc SIDE COMMAND...: lumaportc against that side's daemon, with a wait for
# answers that suits an emulated machine.
lc() {
  side=$1
  shift
  LUMAPORT_SOCKET=/run/$side/lumaportd.sock lumaportc -t 1500 "$@"
}

# show SIDE COMMAND...: like lc, printing the command and its output.
show() {
  echo "$1# lumaportc $(echo "$*" | cut -d' ' -f2-)"
  lc "$@" 2>&1 | sed 's/^/  /'
}

# remote_state_is STATE: whether the client's remote port is in STATE
# (connecting, connected, reconnecting, disconnected ...).
remote_state_is() {
  LUMAPORT_SOCKET=/run/client/lumaportd.sock lumaportc -t 300 ls remote | grep -q "^$1 "
}

# remote_port_is STATE TCP_PORT: whether the client's remote port of the
# share on TCP_PORT is in STATE, when it has several.
remote_port_is() {
  LUMAPORT_SOCKET=/run/client/lumaportd.sock lumaportc -t 300 ls remote | grep -q "^$1 .*:$2/"
}

# logged SIDE TEXT: whether that daemon's log holds TEXT.
logged() {
  grep -qF "$2" /tmp/"$1".log
}

# vhci_disk: prints the sdX that sits on a vhci-hcd port; fails when none.
vhci_disk() {
  for _block in /sys/block/sd*; do
    case $(readlink -f "$_block") in
      */vhci_hcd.*) [ -e /dev/"$(basename "$_block")" ] && { basename "$_block"; return 0; } ;;
    esac
  done
  return 1
}

# vhci_idle: whether no port of vhci-hcd is in use.
vhci_idle() {
  ! vhci_disk >/dev/null && ! grep -q '^.s  [0-9]* 006 ' /sys/devices/platform/vhci_hcd.0/status
}

# on_usb_storage BUSID: whether usb-storage drives the device BUSID here.
on_usb_storage() {
  [ "$(basename "$(readlink /sys/bus/usb/devices/"$1":1.0/driver)")" = usb-storage ]
}

# lend BUSID TCP_PORT NICK ENCRYPT COMPRESS: the server shares BUSID on
# TCP_PORT ("y" or "n" for encryption and compression), the client finds
# it with explore and adds it; its device text is left in $device.
lend() {
  lc server share "$2" "$1" "$3" "$4" "$5" >/dev/null || fail "$3: the server refused the share"
  device=$(lc client explore 10.99.0.1 | sed -n "s/^remote //p" | grep ":$2/") ||
    fail "$3: explore does not list the share on TCP port $2"
  lc client add "$device" >/dev/null || fail "$3: the client cannot add $device"
}

# connect_disk NAME [COMMAND [PASSWORD]]: connects $device (COMMAND connect
# unless given) and prints the sdX it becomes on the client.
connect_disk() {
  # shellcheck disable=SC2086
  lc client "${2:-connect}" "$device" ${3:-} >/dev/null
  wait_for 90 "$1: the port to be connected" remote_state_is connected
  wait_for 60 "$1: a disk on vhci-hcd" vhci_disk
  vhci_disk
}

# give_back NAME BUSID: disconnects $device, waits for BUSID to be back on
# usb-storage with its disk, ends the share and deletes the remote port.
give_back() {
  lc client disconnect "$device" >/dev/null
  wait_for 60 "$1: vhci-hcd to let go" vhci_idle
  wait_for 60 "$1: $2 back on usb-storage" on_usb_storage "$2"
  wait_for_disk 60 "$2" >/dev/null
  shared=$(lc server ls shared | sed -n "s/^shared \(local:$2@[^ ]*\).*/\1/p")
  lc server unshare "$shared" >/dev/null || fail "$1: cannot unshare $shared"
  lc client rm "$device" >/dev/null || fail "$1: cannot delete $device"
}

# vhci_sound_card: prints the number of the ALSA card on a vhci-hcd port
# (from /proc/asound/cards, whose second line of a card says where it sits);
# fails when there is none.
vhci_sound_card() {
  awk '/^ *[0-9]+ \[/ { card = $1 } /at usb-vhci_hcd/ { print card; found = 1 }
    END { exit !found }' /proc/asound/cards
}

# no_kernel_trouble: fails naming the first kernel message that shows a bug
# or a hang.
no_kernel_trouble() {
  ! dmesg | grep -m 1 -E "WARNING|BUG|Oops|hung_task|blocked for more than" >&2 ||
    fail "the kernel logged trouble (above)"
}

# host_root_mount: the host's root file system, which run-vm --host-root
# shares read-only, at /host, with this machine's /dev (with pseudo-terminals
# in /dev/pts), /sys, /proc, /run and /tmp mounted in it, so that host_run
# runs the host's own programs (udev, Python) on this machine's devices and
# files.
host_root_mount() {
  load_modules virtio_pci 9pnet_virtio 9p
  mkdir -p /dev/pts
  mounted /dev/pts || mount -t devpts devpts /dev/pts
  mkdir -p /host
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 host /host ||
    fail "cannot mount the host's root (does run-vm get --host-root?)"
  mount -o rbind /dev /host/dev
  mount -o rbind /sys /host/sys
  mount -t proc proc /host/proc
  mount -o bind /run /host/run
  mount -o bind /tmp /host/tmp
}

# host_source: the host's path of the source tree (as the host's root shows
# it under /host).
host_source() {
  cat /source-tree
}

# host_run NAMESPACE [NAME=VALUE]... COMMAND...: COMMAND from the host's root
# (host_root_mount) in that network namespace, with only PATH, HOME and the
# given variables in its environment. SYSTEMD_IGNORE_CHROOT: udevadm would
# otherwise ignore requests in a chroot and exit 0.
host_run() {
  _namespace=$1
  shift
  /sbin/ip netns exec "$_namespace" chroot /host /usr/bin/env -i \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp SYSTEMD_IGNORE_CHROOT=1 "$@"
}

# udev_start NAMESPACE: the host's systemd-udevd, with the host's rules and
# hardware database, on this machine's devices: its events reach programs in
# that network namespace. udev_stop NAMESPACE ends it.
udev_start() {
  host_run "$1" /lib/systemd/systemd-udevd --daemon || fail "systemd-udevd does not start"
  wait_for 60 "systemd-udevd to answer" host_run "$1" udevadm control --ping
}
udev_stop() {
  host_run "$1" udevadm control --exit || fail "systemd-udevd does not end"
}
