# A USB stick moves from one machine to another and back, told as a user
# would see it (scripts/demo shows this output): the server shares its stick,
# the client explores the server, adds and connects the port, the stick's
# disk appears on the client with its file; the server's log names its client;
# disconnect gives the stick back to the server.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod vfat nls_cp437 \
  nls_ascii
netns_pair
text="Hello from the server's USB stick."

# say WHO TEXT: a line of the story, not a command.
say() {
  echo "$1: $2"
}

# A 16 MiB stick with a FAT file system holding hello.txt.
dd if=/dev/zero of=/tmp/stick.img bs=1M count=16 2>/dev/null
gadget_create stick /tmp/stick.img "Lumaport Demo" "Demo Stick" "DEMO0001"
gadget_plug stick
wait_for 30 "the stick" usb_busid_of "Demo Stick"
busid=$(usb_busid_of "Demo Stick")
own=$(wait_for_disk 30 "$busid")
mkdosfs -n DEMO /dev/"$own" >/dev/null
mkdir -p /mnt/server /mnt/stick
mount -t vfat /dev/"$own" /mnt/server
echo "$text" > /mnt/server/hello.txt
umount /mnt/server
daemon_start server
daemon_start client
say server "a USB stick, $busid, with its disk $own, holding hello.txt"

show server ls local
show server share 3240 "$busid" stick y n
show client explore 10.99.0.1
device=$(lc client explore 10.99.0.1 | sed -n "s/^remote //p")
[ -n "$device" ] || fail "explore does not list the stick"
show client add "$device"
show client connect "$device"
wait_for 60 "the port to be connected" remote_state_is connected
wait_for 60 "a disk on vhci-hcd" vhci_disk
disk=$(vhci_disk)
usb=$(readlink -f /sys/block/"$disk" | sed 's|/[^/]*:[^/]*/host.*||')
say client "a new disk $disk, $(($(cat /sys/block/"$disk"/size) / 2048)) MiB, on USB device \
$(basename "$usb") of vhci-hcd: '$(cat "$usb"/product)' by '$(cat "$usb"/manufacturer)'"
echo "client# mount -o ro /dev/$disk /mnt/stick"
mount -t vfat -o ro /dev/"$disk" /mnt/stick
echo "client# cat /mnt/stick/hello.txt"
sed 's/^/  /' /mnt/stick/hello.txt
[ "$(cat /mnt/stick/hello.txt)" = "$text" ] || fail "the client reads another file"
umount /mnt/stick
show client ls remote
logged server "acquired by 10.99.0.2" || fail "the server does not name its client"
say server "$(grep -F "acquired by 10.99.0.2" /tmp/server.log | sed 's/^lumaportd: [a-z]*: //')"
show client disconnect "$device"
wait_for 60 "vhci-hcd to let go" vhci_idle
wait_for 60 "$busid back on usb-storage" on_usb_storage "$busid"
own=$(wait_for_disk 60 "$busid")
say server "$busid is back on usb-storage, its disk is $own again"
show server ls shared
echo "walkthrough: done"
