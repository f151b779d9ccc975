# Two lumaportd daemons when things go wrong: a wrong password is refused
# with a clear error; the gadget unplugged while in use ends the share and
# the client hears of it, and plugged again it can be used again; the veth
# cut under `connect` (reconnecting, then connected again once it is up)
# and under `connect_once` (disconnected); the client daemon killed with
# SIGKILL and started again: it frees the vhci port it left and reconnects.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod
netns_pair

image=/tmp/disk.img
seq -w 0 1048575 > "$image"   # 8 MiB
gadget_create stick "$image" "Lumaport Test" "Failure Disk"
gadget_plug stick
wait_for 30 "the gadget" usb_busid_of "Failure Disk"
busid=$(usb_busid_of "Failure Disk")
wait_for_disk 30 "$busid" >/dev/null
# Without a grace time, as these cuts expect, a silent peer is given up
# within about 10 s.
daemon_start server "--grace 0"
daemon_start client "--grace 0"

# The device is usable on the client: its disk reads back the image.
usable() {
  disk=$(connect_disk "$1" "${2:-connect}" right-password)
  cmp /dev/"$disk" "$image" || fail "$1: the client's disk differs from the image"
  echo "$1: $busid is $disk on the client"
}

no_vhci_disk() { ! vhci_disk; }
not_connected() { remote_state_is reconnecting || remote_state_is disconnected; }
nothing_shared() { ! lc server ls shared | grep -q local:; }

# cut STEP: takes the veth down on the client's side.
cut() {
  ip -n client link set veth-client down
  echo "$1: veth down"
}

# mend: brings the veth up again with its address.
mend() {
  ip -n client link set veth-client up
  wait_for 30 "the veth to carry traffic again" ip netns exec client ping -c 1 -W 1 10.99.0.1
}

echo "== wrong password"
lc server share 3240 "$busid" locked n n right-password >/dev/null
device=$(lc client explore 10.99.0.1 | sed -n "s/^remote //p")
lc client add "$device" >/dev/null
lc client -c "connect_once $device wrong-password" -c "wait 10" > /tmp/out 2>&1 || true
cat /tmp/out
grep -q "^error: .*wrong password" /tmp/out || fail "no clear error for a wrong password"
remote_state_is disconnected || fail "the port is not disconnected after a wrong password"
logged server "wrong password for $busid from 10.99.0.2" ||
  fail "the server's log does not name the wrong password"
lc client connect "$device" right-password >/dev/null
wait_for 90 "the right password to connect" remote_state_is connected
wait_for 60 "a disk on vhci-hcd" vhci_disk
echo "wrong password: refused; the right one connects"

echo "== gadget unplugged in use"
gadget_unplug stick
wait_for 60 "the client's disk to go" no_vhci_disk
wait_for 60 "the client to hear the share ended" not_connected
wait_for 60 "the server to end the share" nothing_shared
lc client ls remote
gadget_plug stick
wait_for 30 "the gadget to come back" usb_busid_of "Failure Disk"
busid=$(usb_busid_of "Failure Disk")
wait_for_disk 60 "$busid" >/dev/null
# Shared again as before, the port the client kept trying reconnects.
lc server share 3240 "$busid" locked n n right-password >/dev/null
wait_for 90 "the port to reconnect to the plugged stick" remote_state_is connected
wait_for 60 "a disk on vhci-hcd again" vhci_disk
cmp /dev/"$(vhci_disk)" "$image" || fail "plugged again: the client's disk differs from the image"
echo "plugged again: reconnected"

echo "== veth cut under connect"
cut connect
wait_for 60 "the port to be reconnecting" remote_state_is reconnecting
wait_for 60 "the client's disk to go" no_vhci_disk
mend
wait_for 120 "the port to be connected again" remote_state_is connected
wait_for 60 "a disk on vhci-hcd again" vhci_disk
cmp /dev/"$(vhci_disk)" "$image" || fail "after the cut: the client's disk differs from the image"
echo "connect: reconnected after the cut"
lc client disconnect "$device" >/dev/null
wait_for 60 "vhci-hcd to let go" vhci_idle
wait_for 60 "$busid back on usb-storage" on_usb_storage "$busid"

echo "== veth cut under connect_once"
usable connect_once connect_once
cut connect_once
wait_for 60 "the port to be disconnected" remote_state_is disconnected
wait_for 60 "vhci-hcd to let go" vhci_idle
mend
wait_for 60 "$busid back on usb-storage" on_usb_storage "$busid"
echo "connect_once: disconnected after the cut"

echo "== client daemon killed"
usable "before the kill"
daemon_stop client KILL
# The kernel carries the device on its own: it still reads with no daemon.
vhci_disk >/dev/null || fail "the killed daemon's device is gone already"
cmp /dev/"$(vhci_disk)" "$image" || fail "with the daemon killed, the client's disk does not read"
daemon_start client "--grace 0"
wait_for 60 "the restarted daemon to free the vhci port" logged client "an earlier run left on virtual port"
wait_for 120 "the port to be connected again" remote_state_is connected
wait_for 60 "a disk on vhci-hcd again" vhci_disk
cmp /dev/"$(vhci_disk)" "$image" || fail "after the restart: the client's disk differs from the image"
grep -F "earlier run" /tmp/client.log
give_back "after the restart" "$busid"
echo "failures: all checks passed"
