"""A test that fails once it holds the lumaport device; the run around it
must still give the device back (test_lab.py runs it)."""

from lab_checks import remote_state  # pylint: disable=import-error

from lumaport_labgrid import LumaportDriver
import os


def test_fails_while_holding_the_device(target):
    target.get_driver(LumaportDriver)
    share = f"remote:127.0.0.1:{os.environ['LG_SHARE_PORT']}/usb1/port1.2"
    assert remote_state(os.environ["LUMAPORT_SOCKET"], share) == "connected"
    print("connected before failing")
    raise AssertionError("the test fails midway")
