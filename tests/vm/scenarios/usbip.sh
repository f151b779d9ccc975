# lumaport and the kernel's own USB/IP tools, both ways, in one boot. First
# lumaportd --usbip serves usbip list -r and usbip attach: the open share is
# listed and its disk reads back identical, the password share is neither
# listed nor importable, and detaching gives the gadget back; a daemon killed
# while it lends the device gives it back at its next start. Then usbipd
# serves lumaportc add/connect: the exported device becomes a remote port
# that a daemon restart keeps, usbipd keeps its export across lumaportd's
# starts, and connecting reads the disk back identical.
. /lib.sh
load_modules usbip-host vhci-hcd dummy_hcd=num=2 libcomposite usb_f_mass_storage usb-storage \
  sd_mod
netns_pair
# usbipd's libwrap came in beside it (fetch-usbip), not at a standard path.
usbip_root=$(readlink -f /opt/lumaport/bin/usbipd | sed 's|/usr/sbin/usbipd$||')
LD_LIBRARY_PATH=$(dirname "$(ls "$usbip_root"/usr/lib/*/libwrap.so.0 "$usbip_root"/lib/*/libwrap.so.0 \
  2>/dev/null | head -n 1)")
export LD_LIBRARY_PATH
# usbip attach records each connection under /var/run/vhci_hcd.
mkdir -p /var/run
# The daemons' logs tell why a step failed.
trap 'status=$?; [ "$status" -eq 0 ] || for log in /tmp/server/log /tmp/client/log /tmp/usbipd.log; do
  [ ! -f "$log" ] || { echo "--- $log"; cat "$log"; }; done' EXIT

# The disk on some vhci-hcd port, if any.
vhci_disk() {
  for disk in /sys/block/sd*; do
    case $(readlink -f "$disk") in */vhci_hcd.*) basename "$disk"; return 0 ;; esac
  done
  return 1
}
no_vhci_disk() { ! vhci_disk >/dev/null; }

# 8 MiB of numbered lines each, different per gadget.
seq -w 0 1048575 > /tmp/open.img
seq -w 1048576 2097151 > /tmp/locked.img
gadget_create open /tmp/open.img "Lumaport Test" "Open Disk"
gadget_create locked /tmp/locked.img "Lumaport Test" "Locked Disk"
gadget_plug open dummy_udc.0
gadget_plug locked dummy_udc.1
wait_for 30 "the open gadget" usb_busid_of "Open Disk"
wait_for 30 "the locked gadget" usb_busid_of "Locked Disk"
open=$(usb_busid_of "Open Disk")
locked=$(usb_busid_of "Locked Disk")
wait_for_disk 30 "$open" >/dev/null
wait_for_disk 30 "$locked" >/dev/null
echo "gadgets: open $open, locked $locked"

# lumaportd in namespace $1 with its files in /tmp/$1; its pid in $pid (the
# shell's own fork would stand between, hence exec).
start_daemon() {
  mkdir -p /tmp/"$1"
  side=$1
  shift
  sh -c 'side=$1; shift; exec /sbin/ip netns exec "$side" lumaportd --foreground \
    --socket /tmp/"$side"/sock --state /tmp/"$side"/state.json "$@"' sh "$side" "$@" \
    </dev/null >>/tmp/"$side"/log 2>&1 &
  pid=$!
}
ctl() {
  side=$1
  shift
  LUMAPORT_SOCKET=/tmp/"$side"/sock lumaportc "$@"
}
wait_socket() { wait_for 30 "the $1 daemon's socket" test -S /tmp/"$1"/sock; }
stop_daemon() {
  kill "$1"
  wait "$1" || true
}
driver_of() { basename "$(readlink /sys/bus/usb/devices/"$1"/driver)"; }

echo "== usbip list -r and usbip attach against lumaportd --usbip"
start_daemon server --usbip
server=$pid
wait_socket server
ctl server share 3300 "$open"
ctl server share 3301 "$locked" locked n n secret
wait_for 30 "the USB/IP listener" ip netns exec client usbip list -r 10.99.0.1
listed=$(ip netns exec client usbip list -r 10.99.0.1)
echo "$listed"
echo "$listed" | grep -q " $open: " || fail "usbip list -r does not list the open share $open"
if echo "$listed" | grep -q " $locked: "; then fail "usbip list -r lists the password share"; fi
if ip netns exec client usbip attach -r 10.99.0.1 -b "$locked"; then
  fail "usbip attach imported the password share"
fi
ip netns exec client usbip attach -r 10.99.0.1 -b "$open" || fail "usbip attach $open failed"
wait_for 60 "the imported disk" vhci_disk
disk=$(vhci_disk)
wait_for_file 30 /dev/"$disk"
cmp /dev/"$disk" /tmp/open.img || fail "the disk imported by usbip attach differs from the image"
grep -q "$open acquired by 10.99.0.2 (plain)" /tmp/server/log || fail "no acquired event"
port=$(usbip port | sed -n 's/^Port \([0-9]*\): <Port in Use>.*/\1/p' | head -n 1)
[ -n "$port" ] || fail "usbip port shows no port in use"
usbip detach -p "$port"
wait_for 30 "the disk to leave vhci-hcd" no_vhci_disk
wait_for 30 "$open back with usb-storage" disk_of "$open"
wait_for 30 "the released event" grep -q "$open released by 10.99.0.2" /tmp/server/log

echo "== lumaportd killed while it lends a device"
ip netns exec client usbip attach -r 10.99.0.1 -b "$open" || fail "usbip attach $open failed"
wait_for 60 "the imported disk" vhci_disk
grep -qx "export $open" /tmp/server/kernel_record || fail "the record does not name $open"
kill -KILL "$server"
wait "$server" || true
[ "$(driver_of "$open")" = usbip-host ] || fail "$open left usbip-host with the killed daemon"
start_daemon server --usbip
server=$pid
wait_socket server
wait_for 30 "$open back with usb-storage" disk_of "$open"
grep -q "gave $open, left exported by an earlier run, back to this machine" /tmp/server/log ||
  fail "the restarted daemon does not say it gave $open back"
[ ! -e /tmp/server/kernel_record ] || fail "the record still names: $(cat /tmp/server/kernel_record)"
wait_for 60 "usbip attach's port to be freed" no_vhci_disk
stop_daemon "$server"

echo "== lumaportc add/connect against usbipd"
# One machine plays both sides here: usbipd's device is bound to usbip-host
# on the same kernel as the client daemon, which must leave it there.
wait_for 30 "$open back with usb-storage" disk_of "$open"
usbip bind -b "$open"
start_daemon client --listen off
client=$pid
wait_socket client
sh -c 'exec /sbin/ip netns exec server usbipd' </dev/null >/tmp/usbipd.log 2>&1 &
usbipd=$!
wait_for 30 "usbipd" ip netns exec client usbip list -r 10.99.0.1
ip netns exec client usbip list -r 10.99.0.1 | grep -q " $open: " || fail "usbipd does not list $open"
remote="remote:10.99.0.1:3240/usbip/$open,usbip"
ctl client add 10.99.0.1:3240
wait_for 30 "the USB/IP port $remote" sh -c "LUMAPORT_SOCKET=/tmp/client/sock lumaportc ls remote | grep -qF '$remote'"
# explore without a port finds no explore port there and asks USB/IP's.
ctl client explore 10.99.0.1 | grep -qxF "remote $remote" || fail "explore does not show $remote"
# Its device text says what it is: a restart keeps it as it was.
stop_daemon "$client"
start_daemon client --listen off
client=$pid
wait_socket client
ctl client ls remote | grep -qF "disconnected $remote" || fail "the restart lost $remote"
[ "$(driver_of "$open")" = usbip-host ] || fail "lumaportd's start took usbipd's device $open"
if grep -q "gave $open" /tmp/client/log; then fail "lumaportd gave back usbipd's device $open"; fi
ctl client connect "$remote"
wait_for 60 "the disk imported from usbipd" vhci_disk
disk=$(vhci_disk)
wait_for_file 30 /dev/"$disk"
cmp /dev/"$disk" /tmp/open.img || fail "the disk imported from usbipd differs from the image"
ctl client ls remote | grep -qF "connected $remote" || fail "$remote is not connected"
ctl client disconnect "$remote"
wait_for 30 "the disk to leave vhci-hcd" no_vhci_disk
wait_for 30 "usbipd's device available again" grep -qx 1 /sys/bus/usb/devices/"$open"/usbip_status
stop_daemon "$client"
kill "$usbipd"
wait "$usbipd" || true
echo "usbip: both directions passed"
