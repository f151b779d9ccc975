# A lab: one server lends 16 devices (12 disks, 2 serial ports, 2 keyboards)
# by share rules to two test machines, 8 each by connect rules. It times how
# long the clients take to connect all 16, reads every disk at once (each
# byte checked) while the serial ports echo and keys are pressed, compares
# the aggregate read rate with the same disks handed over directly, samples
# each daemon's memory and descriptors throughout, and then restarts the
# server's daemon and cuts the network for 10 s: every device comes back and
# reads right each time.
. /lib.sh
load_modules usbip-host vhci-hcd dummy_hcd=num=16 libcomposite usb_f_mass_storage usb_f_acm \
  usb_f_hid usb-storage sd_mod cdc-acm usbhid hid-generic evdev
netns_pair
netns_client client2 10.99.0.3
clients="client client2"
[ "$(ls /sys/class/udc | wc -l)" = 16 ] || fail "dummy_hcd gives $(ls /sys/class/udc | wc -l) UDCs, not 16"

now() { cut -d' ' -f1 /proc/uptime; }
# since START: the seconds, to a tenth, from START (now) to now.
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.1f", end - start }'; }

# Client "client" takes the a-devices, "client2" the b-devices.
letter_of() { [ "$1" = client ] && echo a || echo b; }
disks="1 2 3 4 5 6"
udc=0
for letter in a b; do
  for n in $disks; do
    dd if=/dev/urandom of=/tmp/disk-$letter$n.img bs=64k count=64 2>/dev/null  # 4 MiB
    gadget_create lab-$letter-disk$n /tmp/disk-$letter$n.img "Lumaport Lab" "Lab Disk $letter$n"
  done
  gadget_serial lab-$letter-serial "Lumaport Lab" "Lab Serial $letter"
  gadget_keyboard lab-$letter-keys "Lumaport Lab" "Lab Keyboard $letter"
done
for gadget in /sys/kernel/config/usb_gadget/*; do
  gadget_plug "$(basename "$gadget")" dummy_udc.$udc
  udc=$((udc + 1))
done
products() {
  for letter in a b; do
    for n in $disks; do echo "Lab Disk $letter$n"; done
    echo "Lab Serial $letter"
    echo "Lab Keyboard $letter"
  done
}
all_on_own_bus() {
  products | while read -r product; do usb_busid_of "$product" || return 1; done
}
wait_for 120 "the 16 gadgets on dummy_hcd" all_on_own_bus
for letter in a b; do
  for n in $disks; do
    busid=$(usb_busid_of "Lab Disk $letter$n")
    echo "$busid" > /tmp/disk-$letter$n.busid
    wait_for_disk 60 "$busid" >/dev/null
  done
done
no_kernel_trouble
echo "lab: 16 gadgets plugged in"

# read_all WHERE: reads every disk at once as WHERE (a function printing the
# sdX of disk LETTER N) finds it, bypassing the page cache, and leaves the
# aggregate rate in MB/s in /tmp/rate; then checks each disk byte for byte
# against its image, all at once again.
read_all() {
  _start=$(now) _pids=""
  for _letter in a b; do
    for _n in $disks; do
      dd if=/dev/"$($1 $_letter $_n)" of=/dev/null bs=1M iflag=direct 2>/dev/null &
      _pids="$_pids $!"
    done
  done
  for _pid in $_pids; do wait "$_pid" || fail "a disk cannot be read"; done
  awk -v start="$_start" -v end="$(now)" 'BEGIN { printf "%.1f", 12 * 4.194304 / (end - start) }' \
    > /tmp/rate
  _pids=""
  for _letter in a b; do
    for _n in $disks; do
      cmp /dev/"$($1 $_letter $_n)" /tmp/disk-$_letter$_n.img > /tmp/cmp-$_letter$_n 2>&1 &
      _pids="$_pids $!:$_letter$_n"
    done
  done
  for _job in $_pids; do
    wait "${_job%%:*}" || { cat /tmp/cmp-"${_job#*:}"; fail "disk ${_job#*:} differs from its image"; }
  done
}

# The reference: each disk handed straight to vhci-hcd over TCP from the
# client's namespace, the kernel's own USB/IP, then given back.
direct_disk() { cut -d' ' -f2 /tmp/direct-$1$2; }
for letter in a b; do
  for n in $disks; do
    usbip_direct attach --netns server,client,10.99.0.1 "$(cat /tmp/disk-$letter$n.busid)" \
      > /tmp/direct-$letter$n
  done
done
read_all direct_disk
direct_rate=$(cat /tmp/rate)
echo "lab: direct hand-off, 12 disks read at once at $direct_rate MB/s, each compares right"
for letter in a b; do
  for n in $disks; do
    usbip_direct detach "$(cut -d' ' -f1 /tmp/direct-$letter$n)"
  done
done
wait_for 60 "vhci-hcd to let go of the direct disks" vhci_idle
for letter in a b; do
  for n in $disks; do
    usbip_direct release "$(cat /tmp/disk-$letter$n.busid)"
    wait_for_disk 60 "$(cat /tmp/disk-$letter$n.busid)" >/dev/null
  done
done

# Each daemon's RSS (kB) and open descriptors, once a second, for as long as
# the scenario runs, across restarts: lines "SIDE RSS FDS" in /tmp/samples.
sample() {
  while :; do
    for _side in server $clients; do
      [ -S /run/$_side/lumaportd.sock ] || continue  # started and listening
      _pid=$(cat /run/$_side/pid 2>/dev/null) || continue
      _rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' /proc/"$_pid"/status 2>/dev/null)
      [ -n "$_rss" ] && echo "$_side $_rss $(ls /proc/"$_pid"/fd 2>/dev/null | wc -l)"
    done >> /tmp/samples
    sleep 1
  done
}

mkdir -p /etc/server /etc/client /etc/client2
cat > /etc/server/share.rules <<'RULES'
share serial=lab-* port=auto
RULES
for side in $clients; do
  echo "connect server=10.99.0.1 serial=lab-$(letter_of "$side")-*" > /etc/$side/connect.rules
done
daemon_start server "--rules-dir /etc/server"
sample &
sampler=$!
shares() { [ "$(lc server ls shared | grep -c '^shared ')" = 16 ]; }
wait_for 120 "the server to share all 16" shares

# connected_of SIDE: how many of that client's ports are connected.
# all_connected: both clients hold their 8 ports connected, and every device
# is there on vhci-hcd with its disk, tty or input device.
connected_of() {
  LUMAPORT_SOCKET=/run/$1/lumaportd.sock lumaportc -t 300 ls remote | grep -c '^connected ' || true
}
all_connected() {
  for _side in $clients; do [ "$(connected_of $_side)" = 8 ] || return 1; done
  for _letter in a b; do
    for _n in $disks; do disk_of "$(vhci_busid_of "Lab Disk $_letter$_n")" || return 1; done
    tty_of "$(vhci_busid_of "Lab Serial $_letter")" || return 1
    event_of "$(vhci_busid_of "Lab Keyboard $_letter")" || return 1
  done
}
vhci_disk_of() { disk_of "$(vhci_busid_of "Lab Disk $1$2")"; }

start=$(now)
for side in $clients; do daemon_start $side "--rules-dir /etc/$side"; done
wait_for 180 "all 16 devices connected on the clients" all_connected
connect_time=$(since "$start")
echo "lab: both clients started, all 16 devices connected after $connect_time s"

# exercise_all: every disk read at once and checked, while each serial port
# echoes and each keyboard's presses arrive.
exercise_all() {
  _exercises=""
  for _letter in a b; do
    _serial=$(vhci_busid_of "Lab Serial $_letter")
    device_exercise serial-echo "$(gadget_tty lab-$_letter-serial)" /dev/"$(tty_of "$_serial")" \
      100 64 "lab-$_letter" > /tmp/echo-$_letter 2>&1 &
    _exercises="$_exercises $!:echo-$_letter"
    _keys=$(vhci_busid_of "Lab Keyboard $_letter")
    device_exercise keyboard "$(gadget_hidg lab-$_letter-keys)" /dev/input/"$(event_of "$_keys")" \
      100 "lab-$_letter" > /tmp/keys-$_letter 2>&1 &
    _exercises="$_exercises $!:keys-$_letter"
  done
  read_all vhci_disk_of
  for _job in $_exercises; do
    wait "${_job%%:*}" || { cat /tmp/"${_job#*:}"; fail "$1: ${_job#*:} failed"; }
    cat /tmp/"${_job#*:}"
  done
  no_kernel_trouble
}
exercise_all "connected"
lab_rate=$(cat /tmp/rate)
echo "lab: 12 disks read at once at $lab_rate MB/s and compare right, serial ports echoed, keys arrived"

daemon_stop server
daemon_start server "--rules-dir /etc/server"
start=$(now)
wait_for 180 "all 16 back after the server's daemon restarted" all_connected
restart_time=$(since "$start")
exercise_all "after the restart"
echo "lab: server daemon restarted, all 16 back after $restart_time s, all read right"

for side in $clients; do ip -n $side link set veth-$side down; done
sleep 10
for side in $clients; do ip -n $side link set veth-$side up; done
start=$(now)
for side in $clients; do
  wait_for 30 "$side's link to carry traffic again" ip netns exec $side ping -c 1 -W 1 10.99.0.1
done
wait_for 180 "all 16 back after the network was cut" all_connected
cut_time=$(since "$start")
exercise_all "after the cut"
echo "lab: network cut for 10 s, all 16 back $cut_time s after it returned, all read right"
kill "$sampler"

# figures SIDE: start, most and end of that daemon's RSS and descriptors.
figures() {
  awk -v side="$1" '$1 == side { if (!n++) { r0 = $2; f0 = $3 } if ($2 > rm) rm = $2
      if ($3 > fm) fm = $3; r = $2; f = $3 }
    END { printf "%-8s RSS %d/%d/%d MB, descriptors %d/%d/%d\n", side, r0 / 1024, rm / 1024,
      r / 1024, f0, fm, f }' /tmp/samples
}
echo "== lab figures (16 devices, 2 clients; start/max/end)"
echo "all 16 connected after the clients start: $connect_time s (goal 30 s)"
echo "12 disks read at once: $lab_rate MB/s, direct hand-off $direct_rate MB/s, ratio" \
  "$(awk -v a="$lab_rate" -v b="$direct_rate" 'BEGIN { printf "%.2f", a / b }')"
echo "back after the server's daemon restarted: $restart_time s; after a 10 s cut: $cut_time s"
for side in server $clients; do figures $side; done
echo "lab: all checks passed"
