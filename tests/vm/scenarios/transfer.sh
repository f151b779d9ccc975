# A gadget's disk moved from the server's namespace to the client's by two
# lumaportd daemons driven through lumaportc, in each mode of the data path:
# plain, encrypted, compressed, and both. Each time the client's disk reads
# back the image, a write through it lands in the server's image, the server
# lists its client, and disconnect gives the device back to usb-storage.
# The traffic on the veth is captured: the image's pattern crosses it in the
# clear without encryption, and never with it.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod
netns_pair

# 16 MiB of one 64-byte line, over and over.
pattern="lumaport pattern: no one on the wire may ever read this line!..."
image=/tmp/disk.img
printf '%s' "$pattern" > "$image"
for _ in $(seq 18); do cat "$image" "$image" > /tmp/double && mv /tmp/double "$image"; done
[ "$(stat -c %s "$image")" -eq 16777216 ] || fail "the image is not 16 MiB"
gadget_create stick "$image" "Lumaport Test" "Transfer Disk"
gadget_plug stick
wait_for 30 "the gadget" usb_busid_of "Transfer Disk"
busid=$(usb_busid_of "Transfer Disk")
wait_for_disk 30 "$busid" >/dev/null

# Sessions that cannot be resumed: the paths without a relay are the ones
# to prove here (tests/vm/scenarios/resume.sh has the others).
daemon_start server "--resume off"
daemon_start client "--resume off"

# transfer MODE ENCRYPT COMPRESS TCP_PORT ROUND PATH: PATH is how the
# server's log names the data path it chose.
transfer() {
  mode=$1 port=$4 round=$5 path=$6
  echo "== $mode"
  lend "$busid" "$port" "$mode" "$2" "$3"
  /sbin/ip netns exec server packet_capture veth-server /tmp/capture > /tmp/capture.out &
  capture=$!
  wait_for 30 "the capture to start" grep -q capturing /tmp/capture.out
  disk=$(connect_disk "$mode")
  echo "$mode: $busid is $disk on the client"
  logged server "$busid acquired by 10.99.0.2 ($path)" || fail "$mode: the data path is not $path"
  cmp /dev/"$disk" "$image" || fail "$mode: the client's disk differs from the image"
  # 1 MiB at 1 MiB * ROUND written through the client's disk must land in
  # the server's image.
  dd if=/dev/urandom of=/tmp/chunk bs=64k count=16 2>/dev/null
  dd if=/tmp/chunk of=/dev/"$disk" bs=64k seek=$((16 * round)) conv=fsync 2>/dev/null ||
    fail "$mode: cannot write through the client's disk"
  dd if="$image" bs=64k skip=$((16 * round)) count=16 2>/dev/null | cmp - /tmp/chunk ||
    fail "$mode: the write through the client's disk is not in the server's image"
  kill "$capture"
  wait "$capture" || true
  give_back "$mode" "$busid"
  tail -n 1 /tmp/capture.out > /tmp/capture.sum
  read -r frames bytes dropped < /tmp/capture.sum
  # busybox grep stops reading a line at a NUL byte: every NUL ends a line.
  seen=$(tr '\000' '\n' < /tmp/capture | grep -c -a -F "$pattern" || true)
  echo "$mode: $frames frames, $bytes bytes captured ($dropped dropped), pattern in $seen"
  # Uncompressed, the whole disk crossed the wire at least once.
  case $mode in
    plain | enc) [ "$bytes" -gt 16777216 ] || fail "$mode: the capture missed the traffic" ;;
  esac
  case $mode in
    plain) [ "$seen" -gt 0 ] || fail "plain: the pattern is not in the traffic" ;;
    enc*) [ "$seen" -eq 0 ] || fail "$mode: the pattern crossed the wire in the clear" ;;
  esac
  rm -f /tmp/capture
}

transfer plain n n 3240 1 "plain"
transfer enc y n 3241 2 "kernel TLS"
transfer comp n y 3242 3 "relay (lz4)"
transfer enc-comp y y 3243 4 "relay (lz4, encrypted)"
echo "transfer: all modes passed"
