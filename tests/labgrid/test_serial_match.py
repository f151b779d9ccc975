"""labgrid's stock resources find a device that lumaport attached through
vhci-hcd by its serial number, whichever virtual port it got: tried against
udev databases, one that the emulated machine's udev recorded for a gadget
disk and one written by hand for a serial adapter and a flash drive."""

import os

import pytest
from labgrid.resource.udev import USBMassStorage, USBSerialPort

from recorded_udev import read_database

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "udev")
DATABASE = os.path.join(FIXTURES, "vhci_devices.db")
RECORDED = os.path.join(FIXTURES, "vhci_disk_recorded.db")
TTY = "/sys/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/ttyUSB0/tty/ttyUSB0"
DISK = "/sys/devices/platform/vhci_hcd.0/usb3/3-2/3-2:1.0/host2/target2:0:0/2:0:0:0/block/sdb"
GADGET_DISK = "/sys/devices/platform/vhci_hcd.0/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0/block/sda"


def added(database=DATABASE):
    return read_database(database, action="add")


@pytest.mark.parametrize("database,resource,path,node", [
    (DATABASE, lambda: USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "LP0001"}), TTY, "/dev/ttyUSB0"),
    (DATABASE, lambda: USBSerialPort(None, None, match={"@ID_SERIAL_SHORT": "LP0001"}), TTY,
     "/dev/ttyUSB0"),
    (DATABASE, lambda: USBSerialPort(None, None, match={"ID_VENDOR_ID": "1a86", "ID_MODEL_ID": "7523"}),
     TTY, "/dev/ttyUSB0"),
    (DATABASE, lambda: USBMassStorage(None, None, match={"ID_SERIAL_SHORT": "4C530001"}), DISK, "/dev/sdb"),
    (RECORDED, lambda: USBMassStorage(None, None, match={"ID_SERIAL_SHORT": "LGDISK01"}), GADGET_DISK,
     "/dev/sda"),
    (RECORDED, lambda: USBMassStorage(None, None, match={"@ID_SERIAL_SHORT": "LGDISK01"}), GADGET_DISK,
     "/dev/sda"),
    (RECORDED, lambda: USBMassStorage(None, None, match={"ID_VENDOR_ID": "1d6b", "ID_MODEL_ID": "0104"}),
     GADGET_DISK, "/dev/sda"),
    # The USB device's own strings, which only its parent holds: the disk's
    # ID_VENDOR and ID_MODEL are those of its SCSI inquiry ("Linux",
    # "File-Stor Gadget").
    (RECORDED, lambda: USBMassStorage(None, None, match={"@ID_SERIAL": "Lumaport_Lab_Lab_Disk_LGDISK01"}),
     GADGET_DISK, "/dev/sda"),
])
def test_the_serial_finds_the_device_and_nothing_else(database, resource, path, node):
    resource = resource()
    devices = added(database)
    assert [each.sys_path for each in devices.values() if resource.try_match(each)] == [path]
    assert resource.avail
    assert (resource.port if isinstance(resource, USBSerialPort) else resource.path) == node


@pytest.mark.parametrize("database,resource", [
    (DATABASE, lambda: USBSerialPort(None, None, match={"ID_SERIAL_SHORT": "4C530001"})),
    (RECORDED, lambda: USBMassStorage(None, None, match={"ID_SERIAL_SHORT": "4C530001"})),
    (RECORDED, lambda: USBMassStorage(None, None, match={"ID_VENDOR": "Lumaport_Lab"})),
])
def test_a_match_that_fits_no_disk_nor_tty_finds_nothing(database, resource):
    resource = resource()
    assert not any(resource.try_match(each) for each in added(database).values())
    assert not resource.avail


def test_the_recorded_disk_names_its_virtual_port_and_the_servers_descriptors():
    disk = added(RECORDED)[GADGET_DISK]
    usb_device = disk.find_parent("usb", "usb_device")
    assert usb_device.sys_path == "/sys/devices/platform/vhci_hcd.0/usb2/2-1"
    assert disk.properties["ID_PATH"] == "platform-vhci_hcd.0-usb-0:1:1.0-scsi-0:0:0:0"
    assert usb_device.properties["ID_PATH"] == "platform-vhci_hcd.0-usb-0:1"
    assert [usb_device.properties[key] for key in ("ID_SERIAL_SHORT", "ID_VENDOR_ID", "ID_MODEL_ID")] == \
        ["LGDISK01", "1d6b", "0104"]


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
