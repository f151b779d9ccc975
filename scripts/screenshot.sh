#!/bin/sh
# Renders the "USB Device Server" window without a display: starts Xvfb and
# lumaportd on the demo tree, both private to this run, opens lumaport-gui
# against them and saves a screenshot of the screen, which the window fills
# (720 x 480, no window manager), to the PNG given.
# Usage: scripts/screenshot.sh OUTPUT.png [BUILD_DIR] [SCENE]   (default BUILD_DIR: build)
# SCENE "share": a device is shared first, and the share dialog is open over
# the window for another device.
# SCENE "remote": a few servers' ports on the "Remote USB Devices" tab, played
# by the scripted daemon; "find": the same with the search dialog open after
# "Find All".
set -eu
[ $# -ge 1 ] || { echo "usage: $0 OUTPUT.png [BUILD_DIR]" >&2; exit 2; }
out=$1
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

run=$(mktemp -d /tmp/lumaport-screenshot.XXXXXX)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

# A free display number: the first without a lock file.
display=90
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 720x480x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids="$pids $!"

export LUMAPORT_SOCKET="$run/lumaportd.sock"
"$build/daemon/lumaportd" --foreground --socket "$LUMAPORT_SOCKET" \
  --sysfs "$top/demo/sysfs" --state "$run/state.json" >"$run/lumaportd.log" 2>&1 &
pids="$pids $!"

waited=0
until [ -S "$LUMAPORT_SOCKET" ] && [ -e "/tmp/.X11-unix/X$display" ]; do
  waited=$((waited + 1))
  if [ $waited -gt 50 ]; then
    echo "lumaportd or Xvfb did not come up; logs follow" >&2
    cat "$run/lumaportd.log" "$run/xvfb.log" >&2
    exit 1
  fi
  sleep 0.2
done

gui="$build/gui/lumaport-gui"
if [ "${3:-}" = share ]; then
  "$build/console/lumaportc" -c "share 3240 1-1.2 Office n y" >"$run/share.log" 2>&1 ||
    { cat "$run/share.log" >&2; exit 1; }
  gui="$build/tests/gui/gui_sharing_screenshot_scene"
fi
case "${3:-}" in remote | find)
  gui="$build/tests/gui/gui_remote_screenshot_scene"
  export LUMAPORT_SCREENSHOT_SCENE="$3" LUMAPORT_SOCKET="$run/scene.sock"
  "$gui" --script "$3" >"$run/scene.script"
  "$build/tests/fixtures/scripted_daemon/scripted_daemon" --socket "$LUMAPORT_SOCKET" \
    --script "$run/scene.script" --bound 20000 >"$run/scene.log" 2>&1 &
  pids="$pids $!"
  waited=0
  until [ -S "$LUMAPORT_SOCKET" ] || [ $waited -gt 50 ]; do
    waited=$((waited + 1)); sleep 0.1
  done ;;
esac
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$gui" >"$run/gui.log" 2>&1 &
pids="$! $pids"
sleep 3
DISPLAY=":$display" import -window root "$out"
echo "screenshot saved to $out"
