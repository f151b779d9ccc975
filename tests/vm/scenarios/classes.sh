# The kinds of device people share besides disks, all plugged at once on
# four dummy_hcd ports: a serial port, a keyboard, a network adapter, and one
# device with a serial port and a disk together. In each mode (the kernel's
# own USB/IP with the socket handed over directly as the reference; two
# daemons without sessions to resume, plain; two daemons with resumable
# sessions, plain, encrypted, compressed, both) all four are connected and
# device_exercise checks and times them from both ends: serial data both
# ways and echo round trips, key reports arriving as input events in order,
# UDP round trips and a TCP stream over the USB network link, and the
# composite device's disk read while its serial port echoes. Then each
# device is disconnected in use, and unplugged in use: each time the
# client's twin goes cleanly, the server's own driver takes the device back,
# and the kernel logs no warning. Then an audio device, the same way (below).
. /lib.sh
load_modules usbip-host vhci-hcd dummy_hcd=num=4 libcomposite usb_f_acm usb_f_hid usb_f_ncm usb_f_mass_storage \
  usb-storage sd_mod cdc-acm usbhid hid-generic evdev cdc_ncm xhci-pci snd-usb-audio
netns_pair

# Round trips (and key presses) per figure; vm-latency sets more.
rounds=${CLASSES_ROUNDS:-200}
image=/tmp/disk.img
seq -w 0 1048575 > "$image"   # 8 MiB
gadgets="serial keyboard network composite"
gadget_serial serial "Lumaport Test" "Serial Port"
gadget_keyboard keyboard "Lumaport Test" "Keyboard"
gadget_network network "Lumaport Test" "Network Adapter"
gadget_composite composite "$image" "Lumaport Test" "Composite Device"

product_of() {
  case $1 in
    serial) echo "Serial Port" ;;
    keyboard) echo "Keyboard" ;;
    network) echo "Network Adapter" ;;
    composite) echo "Composite Device" ;;
  esac
}

# The host driver of each gadget on the server's own bus.
driver_of() {
  case $1 in
    serial) echo cdc_acm ;;
    keyboard) echo usbhid ;;
    network) echo cdc_ncm ;;
    composite) echo usb-storage ;;
  esac
}

busid_of() { cat /tmp/"$1".busid; }

# own_drivers: whether every gadget is driven by its host drivers on the
# server's bus (the composite device by both of its own).
own_drivers() {
  for _gadget in $gadgets; do
    driven_by "$(busid_of "$_gadget")" "$(driver_of "$_gadget")" || return 1
  done
  driven_by "$(busid_of composite)" cdc_acm
}

udc=0
for gadget in $gadgets; do
  gadget_plug "$gadget" dummy_udc.$udc
  udc=$((udc + 1))
  wait_for 30 "the $gadget gadget" usb_busid_of "$(product_of "$gadget")"
  usb_busid_of "$(product_of "$gadget")" > /tmp/"$gadget".busid
done
wait_for 60 "the gadgets on their own drivers" own_drivers
wait_for_file 30 "$(gadget_tty serial)"
wait_for_file 30 "$(gadget_tty composite)"
wait_for_file 30 "$(gadget_hidg keyboard)"
# The USB network link's own subnet; the veth carrying USB/IP keeps
# 10.99.0.0/24.
nic=$(gadget_ifname network)
ip link set "$nic" netns server
ip -n server addr add 10.98.0.1/24 dev "$nic"
ip -n server link set "$nic" up
no_kernel_trouble
echo "gadgets: $(for g in $gadgets; do printf '%s %s, ' "$g" "$(busid_of "$g")"; done)"

# twin GADGET: the bus id of the client's twin of GADGET on vhci-hcd.
twin() {
  wait_for 60 "$mode: the client's $1" vhci_busid_of "$(product_of "$1")"
  vhci_busid_of "$(product_of "$1")"
}

# client_network: moves the client's end of the USB network link into the
# namespace client on 10.98.0.2 and waits for it to carry traffic.
client_network() {
  _usb=$(twin network)
  wait_for 60 "$mode: the client's network interface" net_of "$_usb"
  _nic=$(net_of "$_usb")
  ip link set "$_nic" netns client
  ip -n client addr add 10.98.0.2/24 dev "$_nic"
  ip -n client link set "$_nic" up
  wait_for 60 "$mode: the USB network link" ip netns exec client ping -c 1 -W 1 10.98.0.1
}

# client_tty GADGET, client_event GADGET, client_disk GADGET: the client's
# end of that device, once it exists.
client_tty() {
  _usb=$(twin "$1")
  wait_for 60 "$mode: the client's $1 tty" tty_of "$_usb"
  echo /dev/"$(tty_of "$_usb")"
}
client_event() {
  _usb=$(twin "$1")
  wait_for 60 "$mode: the client's $1 input device" event_of "$_usb"
  echo /dev/input/"$(event_of "$_usb")"
}
client_disk() {
  _usb=$(twin "$1")
  echo /dev/"$(wait_for_disk 60 "$_usb")"
}

# exercise: every check of every device, connected in $mode.
exercise() {
  echo "== $mode (at $(cut -d' ' -f1 /proc/uptime) s)"
  acm=$(client_tty serial)
  device_exercise serial-bulk "$(gadget_tty serial)" "$acm" 1 "$mode"
  device_exercise serial-echo "$(gadget_tty serial)" "$acm" "$rounds" 1 "$mode"
  device_exercise serial-echo "$(gadget_tty serial)" "$acm" "$rounds" 64 "$mode"
  device_exercise keyboard "$(gadget_hidg keyboard)" "$(client_event keyboard)" "$rounds" "$mode"
  client_network
  device_exercise network server,client,10.98.0.1 "$rounds" 4 "$mode"
  # The composite device's serial port echoes while its disk is read.
  composite=$(client_tty composite) disk=$(client_disk composite)
  device_exercise serial-echo "$(gadget_tty composite)" "$composite" "$rounds" 64 \
    "$mode-composite" > /tmp/composite.out 2>&1 &
  echoes=$!
  cmp "$disk" "$image" || fail "$mode: the composite device's disk differs from the image"
  wait "$echoes" || { cat /tmp/composite.out; fail "$mode: the composite device's serial port"; }
  cat /tmp/composite.out
  echo "$mode: the composite device's disk reads back the image while its serial port echoes"
  no_kernel_trouble
}

# The reference: the kernel's own USB/IP with sockets handed over directly.
mode=direct
for gadget in $gadgets; do
  usbip_direct attach --no-disk --netns server,client,10.99.0.1 "$(busid_of "$gadget")" \
    > /tmp/"$gadget".port
done
exercise
for gadget in $gadgets; do
  read -r port _ < /tmp/"$gadget".port
  usbip_direct detach "$port"
done
wait_for 60 "direct: vhci-hcd to let go" vhci_idle
for gadget in $gadgets; do
  usbip_direct release "$(busid_of "$gadget")"
done
wait_for 60 "direct: the gadgets back on their own drivers" own_drivers

# Each lumaportc waits 1.5 s for late answers after its last one, so the
# commands for all four devices go in one call on each side; and a connect,
# whose outcome the port's state shows, waits for none.

# connect_all ENCRYPT COMPRESS: the server shares every gadget on its own
# TCP port (3240 and on), the client explores the server, adds and connects
# every share and waits for its twin; /tmp/GADGET.device holds "TCP_PORT
# DEVICE" of each.
connect_all() {
  _port=3240 _shares=""
  for _gadget in $gadgets; do
    _shares="$_shares -c 'share $_port $(busid_of "$_gadget") $mode $1 $2'"
    echo "$_port" > /tmp/"$_gadget".device
    _port=$((_port + 1))
  done
  eval lc server "$_shares" > /tmp/shares.out 2>&1 || { cat /tmp/shares.out; fail "$mode: cannot share"; }
  lc client explore 10.99.0.1 | sed -n "s/^remote //p" > /tmp/explored
  _commands=""
  for _gadget in $gadgets; do
    read -r _port < /tmp/"$_gadget".device
    device=$(grep ":$_port/" /tmp/explored) || fail "$mode: explore does not list the $_gadget"
    echo "$_port $device" > /tmp/"$_gadget".device
    _commands="$_commands -c 'add $device'"
  done
  eval lc client "$_commands" > /tmp/add.out 2>&1 || { cat /tmp/add.out; fail "$mode: cannot add"; }
  each_device connect
  for _gadget in $gadgets; do
    read -r _port device < /tmp/"$_gadget".device
    wait_for 90 "$mode: the $_gadget to be connected" remote_port_is connected "$_port"
    twin "$_gadget" > /dev/null
  done
  ! logged client "was lost" || fail "$mode: the client took a device it carries for lost"
}

# each_device COMMAND: the client runs COMMAND (connect, disconnect) on
# every device, in one call.
each_device() {
  _commands=""
  for _gadget in $gadgets; do
    read -r _port device < /tmp/"$_gadget".device
    _commands="$_commands -c '$1 $device'"
  done
  eval lc client "$_commands" > /dev/null
}

disconnect_all() { each_device disconnect; }

# give_back_all: once disconnected, every device comes back to its own
# driver on the server, and the shares and remote ports are deleted.
give_back_all() {
  wait_for 60 "$mode: vhci-hcd to let go" vhci_idle
  wait_for 60 "$mode: the gadgets back on their own drivers" own_drivers
  lc server ls shared > /tmp/shared
  _shares="" _remotes=""
  for _gadget in $gadgets; do
    read -r _port device < /tmp/"$_gadget".device
    _shares="$_shares -c 'unshare $(sed -n "s/^shared \(local:$(busid_of "$_gadget")@[^ ]*\).*/\1/p" /tmp/shared)'"
    _remotes="$_remotes -c 'rm $device'"
  done
  eval lc server "$_shares" > /dev/null || fail "$mode: cannot end the shares"
  eval lc client "$_remotes" > /dev/null || fail "$mode: cannot delete the remote ports"
}

daemon_start server "--resume off"
daemon_start client "--resume off"
mode=plain
connect_all n n
logged server "$(busid_of serial) acquired by 10.99.0.2 (plain)" ||
  fail "plain: the data path is not the kernel's own"
exercise
disconnect_all
give_back_all
for side in server client; do
  daemon_stop "$side"
  daemon_start "$side"
done
for run in "resumable-plain n n" "resumable-enc y n" "resumable-lz4 n y" "resumable-enc+lz4 y y"; do
  # shellcheck disable=SC2086  # three words, split on purpose
  set -- $run
  mode=$1
  connect_all "$2" "$3"
  logged client "(resumable relay" || fail "$mode: the session cannot be resumed"
  exercise
  disconnect_all
  give_back_all
done

# busy: every device in use in the background, until it goes away.
busy() {
  _serial=$(client_tty serial) _event=$(client_event keyboard)
  _disk=$(client_disk composite) _composite=$(client_tty composite)
  client_network
  device_exercise serial-echo "$(gadget_tty serial)" "$_serial" 100000 64 busy \
    > /dev/null 2>&1 &
  echo $! > /tmp/busy.pids
  device_exercise keyboard "$(gadget_hidg keyboard)" "$_event" 100000 busy > /dev/null 2>&1 &
  echo $! >> /tmp/busy.pids
  device_exercise network server,client,10.98.0.1 100000 4 busy > /dev/null 2>&1 &
  echo $! >> /tmp/busy.pids
  sh -c "while cmp $_disk $image; do :; done" > /dev/null 2>&1 &
  echo $! >> /tmp/busy.pids
  device_exercise serial-echo "$(gadget_tty composite)" "$_composite" 100000 64 busy \
    > /dev/null 2>&1 &
  echo $! >> /tmp/busy.pids
}

# idle: whether every background user of the devices has ended.
idle() {
  for _pid in $(cat /tmp/busy.pids); do
    ! kill -0 "$_pid" 2>/dev/null || return 1
  done
}

mode=disconnect-in-use
connect_all n n
busy
disconnect_all
wait_for 150 "$mode: the devices' users to end" idle
give_back_all
no_kernel_trouble
echo "$mode: every device went from the client cleanly and came back to its own driver"

no_share() { ! lc server ls shared | grep -q local:; }
mode=unplugged-in-use
connect_all n n
busy
for gadget in $gadgets; do
  gadget_unplug "$gadget"
done
wait_for 60 "$mode: vhci-hcd to let go" vhci_idle
wait_for 60 "$mode: the server to end the shares" no_share
wait_for 150 "$mode: the devices' users to end" idle
udc=0 _remotes=""
for gadget in $gadgets; do
  gadget_plug "$gadget" dummy_udc.$udc
  udc=$((udc + 1))
  read -r _port device < /tmp/"$gadget".device
  _remotes="$_remotes -c 'rm $device'"
done
wait_for 60 "$mode: the gadgets back on their own drivers" own_drivers
eval lc client "$_remotes" > /dev/null || fail "$mode: cannot delete the remote ports"
no_kernel_trouble
echo "$mode: every device went from the client cleanly and came back to its own driver"

# Isochronous transfers: dummy_hcd has no isochronous endpoints, so the
# audio device is qemu's own USB speaker (run-vm --usb-audio) on the
# server's side, played into by the client through snd-usb-audio on
# vhci-hcd: first handed over directly, then through the daemons (resumable
# sessions) in each mode, then disconnected and unplugged while it plays.
# Each step plays 10 s of a 1 kHz tone and announces it; once the machine
# has ended, run-vm checks what the speaker heard, one "audio MODE length
# ..." line for each.
tone_seconds=10

wait_for 30 "qemu's USB speaker" usb_busid_of "QEMU USB Audio"
busid=$(usb_busid_of "QEMU USB Audio")
wait_for 30 "snd-usb-audio on the speaker" driven_by "$busid" snd-usb-audio

# play_tone NAME: plays the tone into the client's card on vhci-hcd and
# announces it to run-vm, which checks what the speaker heard.
play_tone() {
  wait_for 60 "$1: a sound card on vhci-hcd" vhci_sound_card
  card=$(vhci_sound_card)
  # A tone that breaks off still goes to run-vm, whose check then shows how.
  tone play "hw:$card,0" "$tone_seconds" > /tmp/played 2>&1 || echo "$1: cannot play the tone:"
  echo "$1: $(cat /tmp/played)"
  echo "lumaport-usb-audio: $1 $tone_seconds"
}

no_vhci_card() { ! vhci_sound_card; }

# back_on_server NAME: the client's card has gone and the server's
# snd-usb-audio drives the speaker again.
back_on_server() {
  wait_for 60 "$1: the client's card to go" no_vhci_card
  wait_for 60 "$1: vhci-hcd to let go" vhci_idle
  wait_for 60 "$1: $busid back on snd-usb-audio" driven_by "$busid" snd-usb-audio
  no_kernel_trouble
}

# audio_direct: the kernel's USB/IP with the socket handed over directly.
audio_direct() {
  echo "== direct"
  usbip_direct attach --no-disk "$busid" > /tmp/attached
  read -r port _ < /tmp/attached
  play_tone direct
  usbip_direct detach "$port"
  wait_for 30 "direct: usbip-host to see the client go" \
    grep -qx 1 /sys/bus/usb/devices/"$busid"/usbip_status
  usbip_direct release "$busid"
  back_on_server direct
}

# audio_mode MODE ENCRYPT COMPRESS TCP_PORT: the tone through two daemons
# in one mode of the data path.
audio_mode() {
  echo "== $1"
  lend "$busid" "$4" "$1" "$2" "$3"
  lc client connect "$device" >/dev/null
  wait_for 90 "$1: the port to be connected" remote_state_is connected
  sed -n "s/.*$busid acquired by 10.99.0.2 (\(.*\))$/$1: data path \1/p" /tmp/server.log | tail -n 1
  play_tone "$1"
  lc client disconnect "$device" >/dev/null
  back_on_server "$1"
  shared=$(lc server ls shared | sed -n "s/^shared \(local:$busid@[^ ]*\).*/\1/p")
  lc server unshare "$shared" >/dev/null || fail "$1: cannot unshare $shared"
  lc client rm "$device" >/dev/null || fail "$1: cannot delete $device"
}

# connected_and_playing NAME TCP_PORT: shares the speaker, connects it and
# starts a long tone on the client's card; its process id is left in $player.
connected_and_playing() {
  lend "$busid" "$2" "$1" n n
  lc client connect "$device" >/dev/null
  wait_for 90 "$1: the port to be connected" remote_state_is connected
  wait_for 60 "$1: a sound card on vhci-hcd" vhci_sound_card
  tone play "hw:$(vhci_sound_card),0" 120 > /tmp/player.out 2>&1 &
  player=$!
  sleep 2
  kill -0 "$player" || fail "$1: the tone does not play: $(cat /tmp/player.out)"
}

# player_ended NAME: the tone that played into a card that went has ended;
# announces it, cut short.
player_ended() {
  wait_for 60 "$1: the player to end" sh -c "! kill -0 $player"
  wait "$player" || true
  echo "$1: the player ended with: $(cat /tmp/player.out)"
  echo "lumaport-usb-audio: $1 cut"
}

# audio_disconnect_in_use: disconnect while the tone plays.
audio_disconnect_in_use() {
  echo "== disconnect in use"
  connected_and_playing disconnect-in-use 3250
  lc client disconnect "$device" >/dev/null
  back_on_server disconnect-in-use
  player_ended disconnect-in-use
  shared=$(lc server ls shared | sed -n "s/^shared \(local:$busid@[^ ]*\).*/\1/p")
  lc server unshare "$shared" >/dev/null
  lc client rm "$device" >/dev/null
}

# audio_unplug_in_use: the speaker unplugged (its hub port disabled) while
# the tone plays, then plugged in again.
audio_unplug_in_use() {
  echo "== unplugged in use"
  connected_and_playing unplugged-in-use 3251
  hub_port=$(readlink -f /sys/bus/usb/devices/"$busid"/port)
  echo 1 > "$hub_port"/disable
  wait_for 60 "unplugged: the client's card to go" no_vhci_card
  wait_for 60 "unplugged: vhci-hcd to let go" vhci_idle
  wait_for 60 "unplugged: the server to end the share" no_share
  player_ended unplugged-in-use
  echo 0 > "$hub_port"/disable
  wait_for 60 "unplugged: the speaker to come back" usb_busid_of "QEMU USB Audio"
  busid=$(usb_busid_of "QEMU USB Audio")
  wait_for 60 "unplugged: $busid back on snd-usb-audio" driven_by "$busid" snd-usb-audio
  no_kernel_trouble
  lc client rm "$device" >/dev/null
}

audio_direct
audio_mode plain n n 3240
audio_mode enc y n 3241
audio_mode comp n y 3242
audio_mode enc-comp y y 3243
audio_disconnect_in_use
audio_unplug_in_use
echo "audio: all steps passed in the machine; run-vm checks the tones"
echo "classes: all checks passed (at $(cut -d' ' -f1 /proc/uptime) s)"
