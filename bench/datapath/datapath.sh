# The data-path benchmark, run in the emulated machine by vm-bench: two
# gadget disks (random bytes, and text that compresses) read on the client
# through the kernel's own USB/IP with the socket handed over directly, then
# through two lumaportd daemons in each mode, over the veth as it is and
# limited to 100 Mbit/s; sessions that can be resumed after a lost
# connection ("resumable-..."), on the veth, and the others without.
# Prints one table row per run.
. /lib.sh
load_modules dummy_hcd=num=2 libcomposite usb_f_mass_storage usb-storage sd_mod sch_tbf
netns_pair

mib=${BENCH_MIB:-32}
dd if=/dev/urandom of=/tmp/random.img bs=1M count="$mib" 2>/dev/null
seq -w 0 $((mib * 131072 - 1)) > /tmp/text.img
gadget_create random /tmp/random.img "Lumaport Bench" "Random Disk"
gadget_create text /tmp/text.img "Lumaport Bench" "Text Disk"
gadget_plug random dummy_udc.0
gadget_plug text dummy_udc.1
for product in "Random Disk" "Text Disk"; do
  wait_for 30 "$product" usb_busid_of "$product"
  wait_for_disk 30 "$(usb_busid_of "$product")" >/dev/null
done
daemon_start server "--resume off"
daemon_start client "--resume off"

# row LINK DATA MODE: reads the disk on vhci-hcd and prints its figures and
# their ratios to the direct hand-off of the same link and data.
row() {
  disk=$(vhci_disk)
  # shellcheck disable=SC2046  # two figures, split on purpose
  set -- "$1" "$2" "$3" $(disk_read_bench /dev/"$disk")
  [ "$3" = direct ] && echo "$4 $5" > /tmp/direct
  read -r direct_mbps direct_iops < /tmp/direct
  awk -v link="$1" -v data="$2" -v mode="$3" -v mbps="$4" -v iops="$5" \
    -v dm="$direct_mbps" -v di="$direct_iops" \
    'BEGIN { printf "| %s | %s | %s | %.1f | %.2f | %d | %.2f |\n", link, data, mode, mbps, mbps / dm, iops, iops / di }'
}

# runs LINK DATA MODE...: each mode on that link and data.
runs() {
  link=$1 data=$2
  shift 2
  case $data in
    random) busid=$(usb_busid_of "Random Disk") ;;
    *) busid=$(usb_busid_of "Text Disk") ;;
  esac
  for mode in "$@"; do
    case $mode in
      direct)
        usbip_direct attach --netns server,client,10.99.0.1 "$busid" > /tmp/attached
        read -r port _ < /tmp/attached
        row "$link" "$data" direct
        usbip_direct detach "$port"
        wait_for 60 "vhci-hcd to let go" vhci_idle
        usbip_direct release "$busid"
        wait_for 60 "$busid back on usb-storage" on_usb_storage "$busid"
        ;;
      *)
        enc=n comp=n
        case $mode in *enc*) enc=y ;; esac
        case $mode in *lz4*) comp=y ;; esac
        lend "$busid" 3240 "$mode" $enc $comp
        connect_disk "$mode" >/dev/null
        row "$link" "$data" "$mode"
        give_back "$mode" "$busid"
        ;;
    esac
  done
}

echo "| link | data | mode | MB/s | vs direct | 4 KiB reads/s | vs direct |"
echo "|---|---|---|---|---|---|---|"
runs veth random direct plain enc lz4 enc+lz4
runs veth text direct lz4
for side in server client; do
  daemon_stop "$side"
  daemon_start "$side"
done
runs veth random direct resumable-plain resumable-enc resumable-lz4
runs veth text direct resumable-lz4
for side in server client; do
  daemon_stop "$side"
  daemon_start "$side" "--resume off"
done
for side in server client; do
  tc -n "$side" qdisc add dev veth-"$side" root tbf rate 100mbit burst 32k latency 100ms
done
runs "100 Mbit/s" random direct plain lz4
runs "100 Mbit/s" text direct plain lz4 enc+lz4
echo "datapath: done"
