"""labgrid's stock resources find a device that lumaport attached through
vhci-hcd by its serial number, whichever virtual port it got: tried against
a recorded udev database."""

import os

import pytest
from labgrid.resource.udev import USBMassStorage, USBSerialPort

from recorded_udev import read_database

DATABASE = os.path.join(os.path.dirname(__file__), "..", "fixtures", "udev", "vhci_devices.db")
TTY = "/sys/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/ttyUSB0/tty/ttyUSB0"
DISK = "/sys/devices/platform/vhci_hcd.0/usb3/3-2/3-2:1.0/host2/target2:0:0/2:0:0:0/block/sdb"


def added():
    return read_database(DATABASE, action="add")


@pytest.mark.parametrize("resource,path,node", [
    (lambda: USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "LP0001"}), TTY, "/dev/ttyUSB0"),
    (lambda: USBSerialPort(None, None, match={"@ID_SERIAL_SHORT": "LP0001"}), TTY, "/dev/ttyUSB0"),
    (lambda: USBSerialPort(None, None, match={"ID_VENDOR_ID": "1a86", "ID_MODEL_ID": "7523"}),
     TTY, "/dev/ttyUSB0"),
    (lambda: USBMassStorage(None, None, match={"ID_SERIAL_SHORT": "4C530001"}), DISK, "/dev/sdb"),
])
def test_the_serial_finds_the_device_and_nothing_else(resource, path, node):
    resource = resource()
    devices = added()
    assert [each.sys_path for each in devices.values() if resource.try_match(each)] == [path]
    assert resource.avail
    assert (resource.port if isinstance(resource, USBSerialPort) else resource.path) == node


def test_a_serial_of_another_device_finds_nothing():
    resource = USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "4C530001"})
    assert not any(resource.try_match(each) for each in added().values())
    assert not resource.avail


def test_the_same_device_on_another_virtual_port_is_found_by_serial_but_not_by_path():
    moved = {"/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/ttyUSB0/tty/ttyUSB0":
             {"ID_PATH": "platform-vhci_hcd.0-usb-0:7:1.0"}}
    by_serial = USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "LP0001"})
    by_path = USBSerialPort(None, None, match={"ID_PATH": "platform-vhci_hcd.0-usb-0:1:1.0"})
    devices = read_database(DATABASE, action="add", replace=moved)
    assert by_serial.try_match(devices[TTY])
    assert not by_path.try_match(devices[TTY])


def test_the_device_goes_when_udev_reports_its_removal():
    resource = USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "LP0001"})
    assert resource.try_match(added()[TTY])
    assert resource.try_match(read_database(DATABASE, action="remove")[TTY])
    assert not resource.avail and resource.port is None
