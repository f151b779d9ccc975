#!/bin/sh
# scripts/pick-sysfs on fixture roots built here, one per case: the machine's
# tree is picked exactly when lumaportd would list a device of it, the demo
# tree otherwise. Every root's path holds a blank, to catch unquoted words.
# Usage: pick_sysfs_test.sh PICK_SYSFS DEMO_TREE
set -eu
pick=$1
demo=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
cases=0

# The helpers a case's setup uses, all relative to the case's $root.
devices() { mkdir -p "$root/bus/usb/devices"; }
# device NAME [MAXCHILD]: a device directory, with a maxchild file when given.
device() {
  mkdir -p "$root/bus/usb/devices/$1"
  [ $# -lt 2 ] || printf '%s\n' "$2" >"$root/bus/usb/devices/$1/maxchild"
}

# check EXPECTED NAME SETUP: EXPECTED is "root" or "demo".
check() {
  cases=$((cases + 1))
  root="$work/case $cases/sys root"
  mkdir -p "$root"
  eval "$3"
  want=$demo
  [ "$1" = root ] && want=$root
  if ! got=$("$pick" "$root" 2>"$work/stderr"); then
    echo "FAIL: $2: exit status $?: $(cat "$work/stderr")" >&2
    failed=1
  elif [ "$got" != "$want" ]; then
    echo "FAIL: $2: picked '$got', expected '$want'" >&2
    failed=1
  fi
}

check demo "no sysfs root at all"          'rmdir "$root"'
check demo "no bus directory"              ':'
check demo "a USB bus without devices dir" 'mkdir -p "$root/bus/usb"'
check demo "an empty devices directory"    'devices'
check demo "hubs only"                     'device usb1 4; device usb2 2; device 1-1 7'
check demo "a hub counted with zeros"      'device usb1 004'
check demo "interfaces are not devices"    'device usb1 4; device 1-1:1.0; device 1-1.2:1.0 0'
check demo "a stray file is not a device"  'devices; echo 0 >"$root/bus/usb/devices/1-1"'
check root "a device with maxchild 0"      'device usb1 4; device 1-1 0'
check root "a device without maxchild"     'device usb1 4; device 1-1 4; device 1-1.3'
check root "a maxchild that is no number"  'device usb1 4; device 2-1 two'
check root "a maxchild out of range"       'device usb1 4; device 2-1 256'
check root "a device linked as in /sys"    'device usb1 4; mkdir -p "$root/devices/pci/1-2"
  ln -s ../../../devices/pci/1-2 "$root/bus/usb/devices/1-2"'
# The daemon lists any device that is not a hub, a root hub included.
check root "a root hub without maxchild"   'device usb1'

if "$pick" >"$work/stdout" 2>"$work/stderr"; then
  echo "FAIL: no ROOT: exit status 0" >&2
  failed=1
elif ! grep -q "usage: .*pick-sysfs ROOT" "$work/stderr"; then
  echo "FAIL: no ROOT: no usage on standard error: $(cat "$work/stderr")" >&2
  failed=1
fi

[ $failed -eq 0 ] && echo "pick-sysfs: $cases cases ok"
exit $failed
