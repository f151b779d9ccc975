# Shell functions for the scenarios that run inside the emulated machine
# (busybox sh). Scenarios start with ". /lib.sh"; every function fails the
# scenario with a message on stderr instead of returning a bad status quietly.

# Debian's busybox sh runs its own applets before anything in PATH; its ip
# has no network namespaces, iproute2's has.
ip() {
  /sbin/ip "$@"
}

# Stops the scenario with a message.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Mounts proc, sysfs, devtmpfs and configfs where they are not mounted yet.
vm_mount_all() {
  mkdir -p /proc /sys /dev /sys/kernel/config /run /tmp
  mounted /proc || mount -t proc proc /proc
  mounted /sys || mount -t sysfs sysfs /sys
  mounted /dev || mount -t devtmpfs devtmpfs /dev
  modprobe configfs
  mounted /sys/kernel/config || mount -t configfs configfs /sys/kernel/config
}

# mounted DIR: whether something is mounted on DIR.
mounted() {
  grep -qs "^[^ ]* $1 " /proc/mounts
}

# load_modules MODULE[=OPTIONS]... ("dummy_hcd=num=2" passes num=2)
load_modules() {
  for spec in "$@"; do
    module=${spec%%=*}
    options=
    [ "$module" = "$spec" ] || options=$(echo "${spec#*=}" | tr ',' ' ')
    # shellcheck disable=SC2086
    modprobe "$module" $options || fail "cannot load the kernel module $module"
  done
}

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it
# succeeds; fails the scenario naming WHAT after SECONDS.
wait_for() {
  limit=$1 what=$2
  shift 2
  tries=$((limit * 5))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "waited $limit s for $what"
    sleep 0.2
  done
}

# wait_for_file SECONDS PATH
wait_for_file() {
  wait_for "$1" "$2 to appear" test -e "$2"
}

# wait_for_no_file SECONDS PATH
wait_for_no_file() {
  wait_for "$1" "$2 to go away" test ! -e "$2"
}

# gadget_create NAME IMAGE MANUFACTURER PRODUCT [SERIAL]: a mass-storage
# gadget (not yet plugged in) whose only disk is the file IMAGE.
gadget_create() {
  gadget=/sys/kernel/config/usb_gadget/$1
  mkdir "$gadget" || fail "cannot make the gadget $1 (is libcomposite loaded?)"
  echo 0x1d6b > "$gadget"/idVendor
  echo 0x0104 > "$gadget"/idProduct
  mkdir "$gadget"/strings/0x409
  echo "$3" > "$gadget"/strings/0x409/manufacturer
  echo "$4" > "$gadget"/strings/0x409/product
  echo "${5:-$1}" > "$gadget"/strings/0x409/serialnumber
  mkdir "$gadget"/configs/c.1
  mkdir "$gadget"/functions/mass_storage.0
  echo "$2" > "$gadget"/functions/mass_storage.0/lun.0/file
  ln -s "$gadget"/functions/mass_storage.0 "$gadget"/configs/c.1/
}

# gadget_plug NAME [UDC]: connects the gadget to a dummy_hcd port
# (dummy_udc.0 unless given), where it appears as a USB device.
gadget_plug() {
  echo "${2:-dummy_udc.0}" > /sys/kernel/config/usb_gadget/"$1"/UDC ||
    fail "cannot plug the gadget $1 into ${2:-dummy_udc.0}"
}

# gadget_unplug NAME
gadget_unplug() {
  echo "" > /sys/kernel/config/usb_gadget/"$1"/UDC || fail "cannot unplug the gadget $1"
}

# usb_busid_of PRODUCT: prints the bus id (such as 17-1) of the USB device
# whose product string is PRODUCT; fails when there is none.
usb_busid_of() {
  for device in /sys/bus/usb/devices/*; do
    [ "$(cat "$device"/product 2>/dev/null)" = "$1" ] && { basename "$device"; return 0; }
  done
  return 1
}

# disk_of BUSID: prints the block device name (such as sda) of the disk on
# the USB device BUSID; fails when it has none.
disk_of() {
  for disk in /sys/block/sd*; do
    case $(readlink -f "$disk") in
      */"$1"/*) basename "$disk"; return 0 ;;
    esac
  done
  return 1
}

# wait_for_disk SECONDS BUSID: prints the disk of BUSID once it has appeared
# and its /dev node exists.
wait_for_disk() {
  wait_for "$1" "a disk on USB device $2" disk_of "$2"
  disk=$(disk_of "$2")
  wait_for_file "$1" /dev/"$disk"
  echo "$disk"
}

# netns_pair: the network namespaces "server" (10.99.0.1/24) and "client"
# (10.99.0.2/24), joined by a veth pair, loopback up in each.
netns_pair() {
  modprobe veth || fail "cannot load the kernel module veth"
  ip netns add server
  ip netns add client
  ip link add veth-server netns server type veth peer name veth-client netns client
  ip -n server addr add 10.99.0.1/24 dev veth-server
  ip -n client addr add 10.99.0.2/24 dev veth-client
  for side in server client; do
    ip -n "$side" link set lo up
    ip -n "$side" link set veth-"$side" up
  done
}
