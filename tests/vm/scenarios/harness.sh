# The test bed itself, for the scenarios that build on it: two gadgets on
# two dummy_hcd ports with their own strings and disks, unplugged and plugged
# again, and the two network namespaces reaching each other only over veth.
. /lib.sh
load_modules dummy_hcd=num=2 libcomposite usb_f_mass_storage usb-storage sd_mod

for n in 0 1; do
  dd if=/dev/zero of=/tmp/disk$n.img bs=1M count=4 2>/dev/null
  echo "disk $n" | dd of=/tmp/disk$n.img conv=notrunc 2>/dev/null
  gadget_create g$n /tmp/disk$n.img "Lumaport Test" "Disk $n" "SERIAL$n"
  gadget_plug g$n dummy_udc.$n
done
for n in 0 1; do
  wait_for 30 "Disk $n" usb_busid_of "Disk $n"
  busid=$(usb_busid_of "Disk $n")
  [ "$(cat /sys/bus/usb/devices/"$busid"/serial)" = "SERIAL$n" ] || fail "Disk $n: wrong serial"
  disk=$(wait_for_disk 30 "$busid")
  [ "$(head -n 1 /dev/"$disk")" = "disk $n" ] || fail "Disk $n: $disk holds another image"
  echo "Disk $n is $busid with disk $disk"
done

busid=$(usb_busid_of "Disk 1")
gadget_unplug g1
wait_for 30 "Disk 1 to go" sh -c "! test -e /sys/bus/usb/devices/$busid"
gadget_plug g1 dummy_udc.1
wait_for 30 "Disk 1 to come back" usb_busid_of "Disk 1"
disk=$(wait_for_disk 30 "$(usb_busid_of "Disk 1")")
echo "Disk 1 is back with disk $disk"

netns_pair
ip netns exec client ping -c 1 -W 10 10.99.0.1 >/dev/null || fail "client cannot reach server"
ip netns exec server ping -c 1 -W 10 10.99.0.2 >/dev/null || fail "server cannot reach client"
if ping -c 1 -W 1 10.99.0.1 >/dev/null 2>&1; then
  fail "the root namespace reaches the server namespace"
fi
echo "harness: all checks passed"
