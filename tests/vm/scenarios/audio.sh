# Isochronous USB through lumaport: qemu's own USB speaker (run-vm
# --usb-audio; dummy_hcd has no isochronous endpoints) on the server's side,
# played into by the client through snd-usb-audio on vhci-hcd. First handed
# over directly (usbip_direct, the reference), then by two lumaportd daemons
# in each mode: plain, encrypted, compressed, and both. Each step plays 10 s
# of a 1 kHz tone and announces it; once the machine has ended, run-vm
# checks what the speaker heard, one "audio MODE length ..." line for each.
# Then the device is disconnected while it plays, and unplugged while it
# plays: the client's card goes cleanly and the server's driver has it back.
. /lib.sh
# usbip-host, vhci-hcd and tls as lumaportd loads them.
usbip_direct modules >/dev/null || fail "lumaportd's modules do not load"
load_modules xhci-pci snd-usb-audio
netns_pair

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

nothing_shared() { ! lc server ls shared | grep -q local:; }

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
  wait_for 60 "unplugged: the server to end the share" nothing_shared
  player_ended unplugged-in-use
  echo 0 > "$hub_port"/disable
  wait_for 60 "unplugged: the speaker to come back" usb_busid_of "QEMU USB Audio"
  busid=$(usb_busid_of "QEMU USB Audio")
  wait_for 60 "unplugged: $busid back on snd-usb-audio" driven_by "$busid" snd-usb-audio
  no_kernel_trouble
  lc client rm "$device" >/dev/null
}

audio_direct
daemon_start server
daemon_start client
audio_mode plain n n 3240
audio_mode enc y n 3241
audio_mode comp n y 3242
audio_mode enc-comp y y 3243
audio_disconnect_in_use
audio_unplug_in_use
echo "audio: all steps passed in the machine; run-vm checks the tones"
