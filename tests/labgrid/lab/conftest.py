"""Fixtures of the lab tests, which run_lab.py starts with pytest-3 --lg-env
env.yaml."""

import os
import sys
import threading
import time

import pytest
from labgrid.resource.udev import UdevManager

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from recorded_udev import read_database  # noqa: E402  pylint: disable=wrong-import-position

DATABASE = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "udev", "vhci_devices.db")
ADAPTER = "/sys/devices/platform/vhci_hcd.0/usb3/3-1"
TTY_PATH = "/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/ttyUSB0/tty/ttyUSB0"


class FakeUdev(threading.Thread):
    """Stands in for the client's kernel and udev: while the fake kernel has
    a device attached, udev reports the recorded serial adapter, its tty
    being `tty_path`; once the device is detached, its removal."""

    def __init__(self, kernel, tty_path):
        super().__init__(daemon=True)
        self._attached = os.path.join(kernel, "attached")
        self._replace = {TTY_PATH: {"DEVNAME": tty_path}}
        self._stopping = threading.Event()

    def _report(self, action):
        devices = read_database(DATABASE, action=action, replace=self._replace)
        chain = [device for path, device in devices.items() if path.startswith(ADAPTER)]
        for device in chain if action == "add" else reversed(chain):
            UdevManager.get().queue.put(device)

    def run(self):
        present = False
        while not self._stopping.wait(0.05):
            now = bool(os.path.isdir(self._attached) and os.listdir(self._attached))
            if now != present:
                self._report("add" if now else "remove")
                present = now

    def stop(self):
        self._stopping.set()
        self.join()


@pytest.fixture
def serial_adapter():
    """The pty that the lent serial console reaches: its master's fd."""
    master, slave = os.openpty()
    udev = FakeUdev(os.environ["LG_CLIENT_KERNEL"], os.ttyname(slave))
    udev.start()
    yield master
    udev.stop()
    os.close(slave)
    os.close(master)


@pytest.fixture
def deactivated(env):
    """Every target's drivers are given back after the test, as a later test
    expects to find the ports free."""
    yield
    for target in env.targets.values():
        target.deactivate_all_drivers()


def wait_until(predicate, bound=30.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False
