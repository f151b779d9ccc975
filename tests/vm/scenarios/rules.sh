# Rules alone move a stick: the server's share rule shares it when it is
# plugged in, the client's connect rule connects it, and its disk is read on
# the client, with no command typed; unplugged it goes from the client, and
# plugged in again it comes back.
. /lib.sh
load_modules dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod
netns_pair

# seconds_since START: the whole seconds from START (date +%s) to now.
seconds_since() {
  echo $(($(date +%s) - $1))
}

# reads_right: whether the client's vhci-hcd disk holds the image.
reads_right() {
  [ "$(head -c 16777216 /dev/"$(vhci_disk)" | md5sum)" = "$image_sum" ]
}

seq -w 0 2097151 > /tmp/disk.img  # 16 MiB, known content
image_sum=$(md5sum < /tmp/disk.img)
gadget_create stick /tmp/disk.img "Lumaport Lab" "Lab Stick" "RULES001"

mkdir -p /etc/server /etc/client
for side in server client; do
  echo "lab password" > /etc/"$side"/lab.pw
  chmod 600 /etc/"$side"/lab.pw
done
cat > /etc/server/share.rules <<'RULES'
# Hubs and anything else stay with this machine.
ignore class=09
share id=1d6b:0104 serial=RULES* port=3240 nick="lab stick" password-file=/etc/server/lab.pw
RULES
daemon_start server "--rules-dir /etc/server"
# A rule that sends a password names the server's key.
key=$(lumaportd --fingerprint --state /run/server/state.json)
cat > /etc/client/connect.rules <<RULES
interval 5
connect server=10.99.0.1 nick="lab stick" key=$key password-file=/etc/client/lab.pw
RULES
daemon_start client "--rules-dir /etc/client"

start=$(date +%s)
gadget_plug stick
wait_for 120 "the stick's disk on the client" vhci_disk
echo "rules: plugged in on the server, its disk is on the client after $(seconds_since "$start") s"
reads_right || fail "the client reads another disk"
logged server "by rule /etc/server/share.rules:3" || fail "the server does not name the rule"
logged client "by rule /etc/client/connect.rules:2" || fail "the client does not name the rule"

start=$(date +%s)
gadget_unplug stick
wait_for 60 "vhci-hcd to let go" vhci_idle
echo "rules: unplugged on the server, gone from the client after $(seconds_since "$start") s"
wait_for 30 "the port to wait for the server" remote_state_is reconnecting

start=$(date +%s)
gadget_plug stick
wait_for 120 "the stick's disk on the client again" vhci_disk
echo "rules: plugged in again, its disk is back on the client after $(seconds_since "$start") s"
reads_right || fail "the client reads another disk after the replug"
[ "$(lc server ls shared | grep -c '^shared ')" = 1 ] || fail "the server shares the stick twice"
echo "rules: done"
