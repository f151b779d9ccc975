# A gadget's disk exported through usbip-host and imported through vhci-hcd
# by usbip_direct, once over TCP on loopback (the client detaches, then the
# server releases) and once over a socketpair (the server releases while the
# client is attached). Each time the imported disk reads back the image, a
# write through it lands in the image, and the gadget's own disk returns.
. /lib.sh
# usbip-host, vhci-hcd and tls as lumaportd loads them.
usbip_direct modules || fail "lumaportd's modules do not load"
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod

vhci=/sys/devices/platform/vhci_hcd.0

# Whether some disk sits on a vhci-hcd port.
vhci_has_disk() {
  for disk in /sys/block/sd*; do
    case $(readlink -f "$disk") in */vhci_hcd.*) return 0 ;; esac
  done
  return 1
}

# Whether no disk sits on vhci-hcd and no port of it is in use (006).
vhci_idle() {
  ! vhci_has_disk && ! grep -q '^.s  [0-9]* 006 ' "$vhci"/status
}

# 16 MiB of 8-byte lines "0000000\n" ... "2097151\n": every offset is known.
image=/tmp/pattern.img
seq -w 0 2097151 > "$image"
[ "$(stat -c %s "$image")" -eq 16777216 ] || fail "the pattern image is not 16 MiB"
gadget_create pattern "$image" "Lumaport Test" "Pattern Disk"
gadget_plug pattern
wait_for 30 "the gadget on dummy_hcd" usb_busid_of "Pattern Disk"
busid=$(usb_busid_of "Pattern Disk")
own=$(wait_for_disk 30 "$busid")
cmp "/dev/$own" "$image" || fail "the gadget's own disk differs from its image"
echo "gadget $busid with its own disk $own"

round=0
for transport in tcp socketpair; do
  round=$((round + 1))
  flag=
  [ "$transport" = socketpair ] && flag=--socketpair
  usbip_direct attach $flag "$busid" > /tmp/attached
  read -r port disk < /tmp/attached
  echo "$transport: $busid attached on vhci port $port as $disk"
  case $(readlink -f /sys/block/"$disk") in
    */vhci_hcd.*) ;;
    *) fail "$disk is not on vhci-hcd" ;;
  esac
  [ "$(cat /sys/bus/usb/devices/"$busid"/usbip_status)" = 2 ] ||
    fail "usbip-host does not report $busid in use"
  grep -v ' 004 ' "$vhci"/status

  cmp "/dev/$disk" "$image" || fail "$transport: the imported disk differs from the image"
  # 1 MiB written at 4 MiB * round through the imported disk must land there
  # in the image.
  dd if=/dev/urandom of=/tmp/chunk bs=64k count=16 2>/dev/null
  dd if=/tmp/chunk of="/dev/$disk" bs=64k seek=$((64 * round)) conv=fsync 2>/dev/null ||
    fail "$transport: cannot write through the imported disk"
  dd if="$image" bs=64k skip=$((64 * round)) count=16 2>/dev/null | cmp - /tmp/chunk ||
    fail "$transport: the write through the imported disk is not in the image"

  if [ "$transport" = tcp ]; then
    usbip_direct detach "$port"
    wait_for 30 "vhci-hcd to let go of the device after detach" vhci_idle
    wait_for 30 "usbip-host to see the client go" \
      grep -qx 1 /sys/bus/usb/devices/"$busid"/usbip_status
  fi
  usbip_direct release "$busid"
  wait_for 30 "vhci-hcd to let go of the device after release" vhci_idle
  own=$(wait_for_disk 30 "$busid")
  [ "$(basename "$(readlink /sys/bus/usb/devices/"$busid":1.0/driver)")" = usb-storage ] ||
    fail "$transport: $busid is not back on usb-storage"
  cmp "/dev/$own" "$image" || fail "$transport: the gadget's own disk differs from its image"
  echo "$transport: $busid is back on usb-storage as $own"
done
echo "direct: all rounds passed"
