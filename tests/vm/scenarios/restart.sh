# A daemon restart loses nothing: under systemd (run-vm --systemd) the built
# packages are installed with dpkg and run as lumaportd@server and
# lumaportd@client, and the client's FAT disk from the server stays mounted
# while it is written and read through each of these: the server's daemon
# killed (SIGKILL, and again while the network is cut for 10 s), the client's
# daemon killed, the package upgraded on the server, the client's service
# restarted by its administrator, daemons without resumable sessions killed;
# a serial port and a keyboard carry their data through a kill on each side
# whole and once. Each time it is the same disk (its diskseq and USB device
# number), the files compare right and the client's kernel logs no
# disconnect, reset or SCSI error for it; the time from each kill to the
# disk carrying data again and what the daemons say of the handover are
# printed. A restart that meets session state it cannot read ends that
# session and says why, and `systemctl stop` on the server ends the session
# at once. LUMAPORT_SCENARIO_RESTART=harness runs only what does not restart
# a daemon: the disk written and read with nothing happening, and the stop;
# =devices only the serial port, the keyboard, the unreadable state and the
# stop.
. /lib.sh
load_modules usbip-host vhci-hcd dummy_hcd=num=3 libcomposite usb_f_mass_storage usb-storage \
  sd_mod vfat nls_cp437 nls_ascii usb_f_acm cdc-acm usb_f_hid usbhid hid-generic evdev
only=${LUMAPORT_SCENARIO_RESTART:-all}
netns_pair

debs=$(ls /opt/lumaport/bin/libtandrel5_*.deb /opt/lumaport/bin/lumaport_*.deb)
started=$(date +%s)
# shellcheck disable=SC2086  # one argument per package
packages_install $debs
echo "restart: installed $(dpkg-query -W -f '${Package} ${Version}, ' lumaport libtandrel5)" \
  "in $(($(date +%s) - started)) s"
systemctl is-enabled lumaportd.service >/dev/null 2>&1 && fail "the install enabled lumaportd.service"
systemctl is-active lumaportd.service >/dev/null 2>&1 && fail "the install started lumaportd.service"

dd if=/dev/zero of=/tmp/stick.img bs=1M count=16 2>/dev/null
gadget_create stick /tmp/stick.img "Lumaport Test" "Restart Disk"
gadget_plug stick dummy_udc.0
wait_for 30 "the stick" usb_busid_of "Restart Disk"
busid=$(usb_busid_of "Restart Disk")
busybox mkdosfs /dev/"$(wait_for_disk 30 "$busid")" >/dev/null
gadget_serial serial "Lumaport Test" "Restart Serial"
gadget_plug serial dummy_udc.1
gadget_keyboard keyboard "Lumaport Test" "Restart Keyboard"
gadget_plug keyboard dummy_udc.2
dd if=/dev/urandom of=/tmp/before bs=64k count=16 2>/dev/null
dd if=/dev/urandom of=/tmp/payload bs=64k count=16 2>/dev/null
mkdir -p /mnt/stick

unit_start server
unit_start client

# attach_disk: the server shares the stick, the client connects it and
# mounts its FAT file system with a file on it; $disk, $diskseq and $devnum
# say which disk it is.
attach_disk() {
  lend "$busid" 3240 stick n n
  disk=$(connect_disk stick)
  twin=$(vhci_busid_of "Restart Disk")
  diskseq=$(cat /sys/block/"$disk"/diskseq)
  devnum=$(cat /sys/bus/usb/devices/"$twin"/devnum)
  mount -t vfat /dev/"$disk" /mnt/stick
  cp /tmp/before /mnt/stick/before
  sync
  echo "restart: the client's disk $disk (diskseq $diskseq, USB device $twin number $devnum)"
}

# busy FILE: in the background, writes the payload into FILE on the client's
# disk 64 KiB at a time, each written through to the disk, and reads a block
# of the disk itself after each, bypassing every cache; counts the blocks in
# /tmp/busy.count (and stops at the first that fails) and leaves the checksums of FILE and of the file "before",
# read back from the disk, in /tmp/busy.sum.
busy() {
  rm -f /tmp/busy.sum /tmp/busy.count
  (
    i=0
    while [ $i -lt 16 ]; do
      dd if=/tmp/payload of="$1" bs=64k skip=$i seek=$i count=1 conv=notrunc,fsync 2>/dev/null ||
        exit 1
      dd if=/dev/"$disk" of=/dev/null bs=64k skip=$i count=1 iflag=direct 2>/dev/null || exit 1
      i=$((i + 1))
      echo $i >/tmp/busy.count
    done
    echo 3 >/proc/sys/vm/drop_caches
    md5sum <"$1" >/tmp/busy.sum.new
    md5sum </mnt/stick/before >>/tmp/busy.sum.new
    mv /tmp/busy.sum.new /tmp/busy.sum
  ) &
}
busy_count() { cat /tmp/busy.count 2>/dev/null || echo 0; }
busy_past() { [ "$(busy_count)" -gt "$1" ]; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# disk_changed MARK: what shows that the client's disk was not left in
# place since line MARK of the kernel's log (nothing when it was): no longer
# mounted, gone or another disk or USB device, or the kernel's word of a USB
# disconnect, reset or SCSI error.
disk_changed() {
  if ! mounted /mnt/stick; then
    echo "the client's disk is no longer mounted"
  elif [ ! -e /sys/block/"$disk" ] || [ "$(cat /sys/block/"$disk"/diskseq)" != "$diskseq" ]; then
    echo "the client's disk $disk (diskseq $diskseq) went or is another one"
  elif [ "$(vhci_busid_of "Restart Disk")" != "$twin" ] ||
    [ "$(cat /sys/bus/usb/devices/"$twin"/devnum)" != "$devnum" ]; then
    echo "the disk's USB device is no longer $twin number $devnum"
  else
    dmesg | tail -n +$(($1 + 1)) | grep -m 1 -iE \
      "USB disconnect|reset .*USB device|I/O error|rejecting I/O|SCSI error|device offline|FAT-fs" |
      sed 's/^/the kernel logged: /'
  fi
}

# while_in_place NAME MARK SECONDS WHAT COMMAND...: waits for COMMAND to
# succeed, and fails at once when the client's disk changes meanwhile.
while_in_place() {
  _name=$1 _mark=$2 _limit=$3 _what=$4
  _deadline=$(($(date +%s) + _limit))
  shift 4
  until "$@"; do
    _why=$(disk_changed "$_mark")
    [ -z "$_why" ] || fail "$_name: $_why: the session did not go over to the next process whole"
    [ "$(date +%s)" -lt "$_deadline" ] || fail "$_name: waited $_limit s for $_what"
    sleep 0.2
  done
}

# handover_said SIDE LINE: what that daemon said after line LINE of its log
# of taking its sessions over and replaying bytes.
handover_said() {
  _said=$(tail -n +$(($2 + 1)) /tmp/"$1".log | grep -iE "took over|replayed|cannot take over" ||
    echo "(nothing of a handover)")
  echo "$_said" | sed "s/^/  $1: /"
}

# during NAME COMMAND...: runs COMMAND while the client's disk is written
# and read, then checks that nothing of it showed: the same disk, mounted,
# the files right, the kernel quiet. Prints how long the disk carried no
# data from the start of COMMAND, and what the daemons said of it.
during() {
  _name=$1
  shift
  echo "== $_name"
  _mark=$(dmesg | wc -l)
  _server_line=$(wc -l </tmp/server.log) _client_line=$(wc -l </tmp/client.log)
  busy /mnt/stick/case$((cases += 1))
  wait_for 60 "$_name: the writes to start" busy_past 2
  _count=$(busy_count) _from=$(now_ms)
  "$@"
  while_in_place "$_name" "$_mark" 120 "the disk to carry data again" busy_past "$_count"
  _stalled=$(($(now_ms) - _from))
  while_in_place "$_name" "$_mark" 240 "the writes and reads to end" test -f /tmp/busy.sum
  { md5sum </tmp/payload; md5sum </tmp/before; } >/tmp/expected.sum
  cmp -s /tmp/busy.sum /tmp/expected.sum || fail "$_name: the files on the client's disk differ"
  _why=$(disk_changed "$_mark")
  [ -z "$_why" ] || fail "$_name: $_why"
  echo "$_name: the same disk, mounted, the files right, the kernel quiet;" \
    "data again $_stalled ms after it began"
  handover_said server "$_server_line"
  handover_said client "$_client_line"
}

# The cases that restart a daemon: until the daemons hand their sessions
# over, each ends the session, and the scenario fails at the first.
killed() { unit_kill "$1" KILL; }
killed_while_cut() {
  ip -n client link set veth-client down
  unit_kill server KILL
  sleep 10
  ip -n client link set veth-client up
}
upgraded() {
  dpkg -i /tmp/upgrade.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "the upgrade failed"; }
  [ "$(dpkg-query -W -f '${Version}' lumaport)" = "$upgrade_version" ] ||
    fail "lumaport is not at $upgrade_version after the upgrade"
  _unit_wait server "$server_pid" "after the upgrade"
  _unit_wait client "$client_pid" "after the upgrade"
}
# A newer build of lumaport: the built package with a higher version.
repack_upgrade() {
  rm -rf /tmp/repack
  dpkg-deb -R /opt/lumaport/bin/lumaport_*.deb /tmp/repack
  upgrade_version=$(sed -n 's/^Version: //p' /tmp/repack/DEBIAN/control)+restart1
  sed -i "s/^Version: .*/Version: $upgrade_version/" /tmp/repack/DEBIAN/control
  dpkg-deb -b /tmp/repack /tmp/upgrade.deb >/dev/null
}

# connect_other NAME PRODUCT TCP_PORT: the server shares that gadget, the
# client connects it; prints the bus id of the client's twin.
connect_other() {
  lend "$(usb_busid_of "$2")" "$3" "$1" n n
  lc client connect "$device" >/dev/null
  wait_for 90 "$1: the port to be connected" remote_port_is connected "$3"
  wait_for 60 "$1: the client's twin" vhci_busid_of "$2"
  vhci_busid_of "$2"
}

# drop_other TCP_PORT PRODUCT: the client disconnects and deletes its port
# of the share on TCP_PORT, whose twin goes, and the server ends the share.
drop_other() {
  _device=$(lc client ls remote | awk -v port=":$1/" 'index($2, port) { print $2 }')
  lc client disconnect "$_device" >/dev/null
  wait_for 60 "the client's $2 to go" twin_gone "$2"
  lc client rm "$_device" >/dev/null || fail "cannot delete $_device"
  _shared=$(lc server ls shared | awk -v port="@$1," 'index($2, port) { print $2 }')
  lc server unshare "$_shared" >/dev/null || fail "cannot unshare $_shared"
}

# through_kill NAME SIDE COMMAND...: runs device_exercise COMMAND... and
# kills SIDE's daemon while it runs: the exercise fails on any byte or key
# lost, doubled or out of order.
through_kill() {
  echo "== $1 through a kill of the $2's daemon"
  _name=$1 _side=$2
  shift 2
  device_exercise "$@" >/tmp/exercise.out 2>&1 &
  _exercise=$!
  # Into the transfer, not before it; it must not be over yet.
  sleep 0.5
  ! grep -qE "^(throughput|keys) " /tmp/exercise.out ||
    fail "$_name: the exercise was over before the kill (give it more to do)"
  unit_kill "$_side" KILL
  # An exercise whose data went missing waits for it for ever.
  wait_for 180 "$_name: the exercise to end" exercise_over "$_exercise"
  wait "$_exercise" || { cat /tmp/exercise.out; fail "$_name: data lost or doubled through the kill"; }
  cat /tmp/exercise.out
  echo "$_name: nothing lost or doubled through the kill of the $_side's daemon"
}

nothing() { :; }
exercise_over() { ! kill -0 "$1" 2>/dev/null; }
cases=0
no_vhci_disk() { ! vhci_disk; }
twin_gone() { ! vhci_busid_of "$1"; }
stick_not_connected() { ! remote_port_is connected 3240; }
if [ "$only" != devices ]; then
attach_disk
during "nothing happening" nothing
fi
if [ "$only" = all ]; then
  during "the server's daemon killed" killed server
  during "the client's daemon killed" killed client
  during "the server's daemon killed while the network is cut for 10 s" killed_while_cut
  repack_upgrade
  server_pid=$(unit_pid server) client_pid=$(unit_pid client)
  during "the package upgraded to $upgrade_version" upgraded
  during "the client's service restarted" unit_restart client
fi
if [ "$only" != devices ]; then
umount /mnt/stick
give_back stick "$busid"
fi

if [ "$only" = all ]; then
  echo "== daemons without resumable sessions (the kernel's own path)"
  for side in server client; do
    unit_options "$side" "--resume off"
    unit_restart "$side"
  done
  attach_disk
  during "the server's daemon on the kernel's path killed" killed server
  during "the client's daemon on the kernel's path killed" killed client
  umount /mnt/stick
  give_back stick "$busid"
  for side in server client; do
    unit_options "$side"
    unit_restart "$side"
  done
fi
if [ "$only" != harness ]; then
  serial=$(connect_other serial "Restart Serial" 3241)
  wait_for 60 "serial: the client's tty" tty_of "$serial"
  through_kill serial server serial-bulk "$(gadget_tty serial)" /dev/"$(tty_of "$serial")" 16 restart
  through_kill serial client serial-bulk "$(gadget_tty serial)" /dev/"$(tty_of "$serial")" 16 restart
  keyboard=$(connect_other keyboard "Restart Keyboard" 3242)
  wait_for 60 "keyboard: the client's input device" event_of "$keyboard"
  through_kill keyboard server keyboard "$(gadget_hidg keyboard)" \
    /dev/input/"$(event_of "$keyboard")" 2000 restart
  through_kill keyboard client keyboard "$(gadget_hidg keyboard)" \
    /dev/input/"$(event_of "$keyboard")" 2000 restart
  drop_other 3241 "Restart Serial"
  drop_other 3242 "Restart Keyboard"

  echo "== a restart that cannot read the session's state"
  lend "$busid" 3240 stick n n
  connect_disk stick >/dev/null
  line=$(wc -l </tmp/server.log)
  unit_env server LUMAPORT_SESSION_FORMAT_TEST=bump
  unit_restart server
  wait_for 60 "the server to say why it ends the session" logged server "cannot take over the session"
  tail -n +$((line + 1)) /tmp/server.log | grep -F "cannot take over the session"
  # The session ends; the port, which reconnects, makes a new one.
  wait_for 60 "unreadable state: the client to see the session end" logged client \
    "cannot be resumed"
  show client ls remote
  unit_env server
  unit_restart server
  wait_for 120 "the port to be connected again" remote_port_is connected 3240
  give_back stick "$busid"
fi

echo "== systemctl stop on the server"
lend "$busid" 3240 stick n n
connect_disk stick >/dev/null
from=$(now_ms)
unit_stop server
wait_for 10 "the client's port to leave connected" stick_not_connected
echo "stop: the client's port left connected $(($(now_ms) - from)) ms after systemctl stop"
show client ls remote
wait_for 60 "stop: the client's disk to go" no_vhci_disk
echo "restart: all checks passed"
