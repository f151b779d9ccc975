# Sessions that ride out network trouble, in each mode (plain, encrypted,
# compressed), while the client's mounted disk is written and read: the veth
# cut for 20 s, and the client's address changed under its connection (the
# old connection dies, the session resumes on a new one). Each time the
# files written and read compare right, the disk stays mounted, and the
# kernel logs nothing of it. Then, with a grace time shorter than the cut,
# the session ends as it always did (released on the server, reconnecting,
# then connected), and a restarted server daemon is connected again.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod vfat nls_cp437 \
  nls_ascii
netns_pair

dd if=/dev/zero of=/tmp/stick.img bs=1M count=16 2>/dev/null
gadget_create stick /tmp/stick.img "Lumaport Test" "Resume Disk"
gadget_plug stick
wait_for 30 "the stick" usb_busid_of "Resume Disk"
busid=$(usb_busid_of "Resume Disk")
own=$(wait_for_disk 30 "$busid")
mkdosfs /dev/"$own" >/dev/null
# 2 MiB that the client's disk holds before each test, and 2 MiB written
# through it during one.
dd if=/dev/urandom of=/tmp/before bs=64k count=32 2>/dev/null
dd if=/dev/urandom of=/tmp/payload bs=64k count=32 2>/dev/null
mkdir -p /mnt/stick
daemon_start server "--grace 30"
daemon_start client "--grace 30"

no_vhci_disk() { ! vhci_disk; }
nothing_shared() { ! lc server ls shared | grep -q local:; }

# busy FILE: in the background, writes the payload into FILE on the client's
# disk 64 KiB at a time, each written through to the disk, and reads a block
# of the disk itself after each, bypassing every cache; then leaves the
# checksums of FILE and of the file "before", read back from the disk, in
# /tmp/busy.sum.
busy() {
  rm -f /tmp/busy.sum /tmp/busy.count
  (
    i=0
    while [ $i -lt 32 ]; do
      dd if=/tmp/payload of="$1" bs=64k skip=$i seek=$i count=1 conv=notrunc,fsync 2>/dev/null
      dd if=/dev/"$disk" of=/dev/null bs=64k skip=$i count=1 iflag=direct 2>/dev/null
      i=$((i + 1))
      echo $i > /tmp/busy.count
    done
    echo 3 > /proc/sys/vm/drop_caches
    md5sum < "$1" > /tmp/busy.sum.new
    md5sum < /mnt/stick/before >> /tmp/busy.sum.new
    mv /tmp/busy.sum.new /tmp/busy.sum
  ) &
}

busy_past() { [ "$(cat /tmp/busy.count 2>/dev/null || echo 0)" -ge "$1" ]; }

# expect_intact NAME MARK: the background job's files read back right, the
# disk is still mounted, and the kernel logged nothing after line MARK but
# the test's own doings (the veth's link coming up, dropping the caches).
expect_intact() {
  wait_for 240 "$1: the writes and reads to end" test -f /tmp/busy.sum
  { md5sum < /tmp/payload; md5sum < /tmp/before; } > /tmp/expected.sum
  cmp /tmp/busy.sum /tmp/expected.sum || fail "$1: the files on the client's disk differ"
  mounted /mnt/stick || fail "$1: the client's disk is no longer mounted"
  dmesg | tail -n +$(($2 + 1)) | grep -v -e "ADDRCONF(NETDEV_CHANGE)" -e "drop_caches" \
    > /tmp/kernel.new || true
  if [ -s /tmp/kernel.new ]; then
    cat /tmp/kernel.new
    fail "$1: the kernel logged the trouble"
  fi
  echo "$1: the files read back right, the disk is mounted, the kernel logged nothing"
}

# ride_out MODE ENCRYPT COMPRESS TCP_PORT
ride_out() {
  mode=$1
  echo "== $mode"
  lend "$busid" "$4" "$mode" "$2" "$3"
  disk=$(connect_disk "$mode")
  logged client "(resumable relay" || fail "$mode: the session cannot be resumed"
  mount -t vfat /dev/"$disk" /mnt/stick
  cp /tmp/before /mnt/stick/before
  sync

  mark=$(dmesg | wc -l)
  busy /mnt/stick/cut
  wait_for 60 "$mode: the writes to start" busy_past 4
  ip -n client link set veth-client down
  echo "$mode: veth down for 20 s"
  sleep 20
  ip -n client link set veth-client up
  expect_intact "$mode, a 20 s cut" "$mark"
  remote_state_is connected || fail "$mode: the port is not connected after the cut"

  mark=$(dmesg | wc -l)
  resumes=$(grep -c "resumed the connection to" /tmp/client.log || true)
  busy /mnt/stick/moved
  wait_for 60 "$mode: the writes to start" busy_past 4
  # The client moves between 10.99.0.2 and 10.99.0.3, one step per mode.
  old=$address address=10.99.0.$((5 - ${address##*.}))
  ip -n client addr del "$old"/24 dev veth-client
  ip -n client addr add "$address"/24 dev veth-client
  echo "$mode: the client's address is $address now"
  expect_intact "$mode, a new address" "$mark"
  [ "$(grep -c "resumed the connection to" /tmp/client.log)" -gt "$resumes" ] ||
    fail "$mode: the session did not resume on a new connection"
  logged server "from $address after" || fail "$mode: the server did not resume from $address"
  grep -F "resumed the" /tmp/server.log /tmp/client.log | tail -n 2

  umount /mnt/stick
  give_back "$mode" "$busid"
}

address=10.99.0.2
ride_out plain n n 3240
ride_out enc y n 3241
ride_out comp n y 3242

echo "== a cut longer than the grace time"
daemon_stop server
daemon_stop client
daemon_start server "--grace 5"
daemon_start client "--grace 5"
lend "$busid" 3243 longcut n n
disk=$(connect_disk longcut)
ip -n client link set veth-client down
echo "longcut: veth down"
wait_for 60 "the server to release the device" logged server "did not resume the session within 5 s"
wait_for 60 "the client to give up" remote_state_is reconnecting
wait_for 60 "the client's disk to go" no_vhci_disk
ip -n client link set veth-client up
wait_for 120 "the port to be connected again" remote_state_is connected
wait_for 60 "a disk on vhci-hcd again" vhci_disk
cmp /dev/"$(vhci_disk)" /tmp/stick.img || fail "longcut: the client's disk differs from the image"
echo "longcut: released, reconnecting, connected again"

echo "== the server daemon restarted"
daemon_stop server
wait_for 60 "the client to hear the server went" remote_state_is reconnecting
daemon_start server "--grace 5"
wait_for 120 "the port to be connected again" remote_state_is connected
wait_for 60 "a disk on vhci-hcd again" vhci_disk
cmp /dev/"$(vhci_disk)" /tmp/stick.img || fail "restart: the client's disk differs from the image"
echo "restart: connected again"
give_back restart "$busid"
echo "resume: all checks passed"
