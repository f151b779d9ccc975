# labgrid lends a gadget disk through two real daemons, with the host's own
# udev and Python (the host's root, shared read-only): in the client's
# namespace pytest-3 --lg-env runs tests/vm/labgrid, whose LumaportStrategy
# connects the server's disk, finds it by its serial through udev, lets
# labgrid's USBStorageDriver write an image that the disk reads back, and
# disconnects it. The image is then in the server's backing file and on the
# server's own disk again. Prints what the client's udev held for the disk's
# USB device and everything below it, recorded in
# tests/fixtures/udev/vhci_disk_recorded.db.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod
netns_pair
host_root_mount
source=$(host_source)
echo "labgrid: the host's root at /host, the source tree at $source"

seq -w 0 2097151 > /tmp/disk.img
dd if=/dev/urandom of=/tmp/image.img bs=1M count=4 2>/dev/null
gadget_create disk /tmp/disk.img "Lumaport Lab" "Lab Disk" LGDISK01
gadget_plug disk
wait_for 30 "the gadget disk" usb_busid_of "Lab Disk"
busid=$(usb_busid_of "Lab Disk")
wait_for_disk 30 "$busid" >/dev/null
daemon_start server
daemon_start client
# Shared before udev starts, so that the client's udev only ever sees the
# disk on vhci-hcd: both ends share one kernel here.
lc server share 3240 "$busid" lab-disk n n >/dev/null || fail "the server refused the share"
udev_start client
echo "labgrid: systemd-udevd runs in the client's namespace"

started=$(date +%s)
host_run client LUMAPORT_SOCKET=/run/client/lumaportd.sock PYTHONPATH="$source"/labgrid \
  PYTHONDONTWRITEBYTECODE=1 LG_BUSID="$busid" LG_IMAGE=/tmp/image.img \
  LG_UDEV_RECORD=/tmp/vhci-udev.db \
  pytest-3 -p no:cacheprovider -q --lg-env "$source"/tests/vm/labgrid/env.yaml \
  "$source"/tests/vm/labgrid || fail "the labgrid test failed"
echo "labgrid: pytest-3 took $(($(date +%s) - started)) s"
udev_stop client

remote_state_is disconnected || fail "the client's port is not disconnected"
wait_for 60 "vhci-hcd to let go" vhci_idle
wait_for 60 "$busid back on usb-storage" on_usb_storage "$busid"
own=$(wait_for_disk 60 "$busid")
size=$(wc -c < /tmp/image.img)
head -c "$size" /tmp/disk.img | cmp - /tmp/image.img || fail "the backing file lacks the image"
head -c "$size" /dev/"$own" | cmp - /tmp/image.img || fail "the server's own disk lacks the image"
echo "labgrid: the image is in the backing file and on the server's own disk $own"

echo "--- the udev database of the client's disk"
cat /tmp/vhci-udev.db
echo "--- end of the udev database"
echo "labgrid: done"
