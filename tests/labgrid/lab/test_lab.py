"""The plugin in labgrid's own pytest plugin, against real daemons: a port
is lent and given back, the daemon's reasons for refusing it come through
in time, and a serial console is lent through the strategy."""

import os
import subprocess
import sys
import time

import pytest
from labgrid.driver import SerialDriver

from lab_checks import exported, lumaportc, remote_state, wait_for_state
from lumaport_labgrid import LumaportConnectError, LumaportDriver

SHARE = f"remote:127.0.0.1:{os.environ.get('LG_SHARE_PORT')}/usb1/port1.2"
CLIENT = os.environ.get("LUMAPORT_SOCKET")
OTHER = os.environ.get("LG_OTHER_SOCKET")
STRANGER = os.environ.get("LG_STRANGER_SOCKET")

pytestmark = pytest.mark.usefixtures("deactivated")


def test_activation_connects_and_deactivation_disconnects(target):
    driver = target.get_driver(LumaportDriver)
    assert remote_state(CLIENT, SHARE) == "connected"
    assert exported("1-1.2")
    target.deactivate(driver)
    assert remote_state(CLIENT, SHARE) == "disconnected"
    assert not exported("1-1.2")
    target.activate(driver)
    assert remote_state(CLIENT, SHARE) == "connected"


def refusal(target):
    """The reason the activation of the target's driver failed with, and
    whether it came before the driver's timeout."""
    driver = target.get_driver(LumaportDriver, activate=False)
    started = time.monotonic()
    with pytest.raises(LumaportConnectError) as raised:
        target.activate(driver)
    return str(raised.value), time.monotonic() - started < driver.timeout


def test_a_wrong_password_fails_activation_with_the_daemons_reason(env):
    assert refusal(env.get_target("wrong")) == (
        f"cannot connect to {SHARE},auth,nick=office: wrong password for 1-1.2", True)
    assert remote_state(STRANGER, SHARE) == "disconnected"
    assert not exported("1-1.2")


def test_an_absent_server_fails_activation_with_the_daemons_reason(env):
    absent = f"remote:127.0.0.1:{os.environ['LG_ABSENT_PORT']}/usb1/port1.2"
    reason, in_time = refusal(env.get_target("absent"))
    assert reason.startswith(f"cannot connect to {absent}: "), reason
    assert in_time
    assert remote_state(CLIENT, absent) == "disconnected"


def test_a_device_held_by_another_client_fails_activation_with_the_daemons_reason(env):
    held = SHARE + ",auth,nick=office"
    lumaportc(OTHER, "add", held)
    lumaportc(OTHER, "connect_once", held, "secret")
    assert wait_for_state(OTHER, SHARE, "connected")
    try:
        assert refusal(env.get_target("main")) == (
            f"cannot connect to {held}: 1-1.2 is in use by 127.0.0.1", True)
        assert remote_state(CLIENT, SHARE) == "disconnected"
    finally:
        lumaportc(OTHER, "disconnect", held)
        assert wait_for_state(OTHER, SHARE, "disconnected")


def test_a_run_that_fails_midway_leaves_the_port_disconnected():
    here = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q",
                          "--lg-env", os.path.join(here, "env.yaml"),
                          os.path.join(here, "..", "midway", "test_fails_midway.py")],
                         capture_output=True, text=True, timeout=300, check=False)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "connected before failing" in run.stdout, run.stdout
    assert remote_state(CLIENT, SHARE) == "disconnected"
    assert not exported("1-1.2")


def test_the_strategy_lends_a_serial_console_found_by_its_serial(env, serial_adapter):
    target = env.get_target("console")
    strategy = target.get_driver("LumaportStrategy")
    console = f"remote:127.0.0.1:{os.environ['LG_CONSOLE_PORT']}/usb2/port1"
    strategy.transition("ready")
    assert remote_state(CLIENT, console) == "connected"
    serial = target.get_driver(SerialDriver, activate=False)
    serial.write(b"login\n")
    assert read_some(serial_adapter, 6) == b"login\n"
    os.write(serial_adapter, b"prompt# ")
    serial.expect("prompt#")
    strategy.transition("off")
    assert remote_state(CLIENT, console) == "disconnected"
    target.await_resources([target.get_resource("USBSerialPort", wait_avail=False)],
                           timeout=30, avail=False)


def read_some(fd, count):
    data = b""
    deadline = time.monotonic() + 30
    while len(data) < count and time.monotonic() < deadline:
        data += os.read(fd, count - len(data))
    return data
