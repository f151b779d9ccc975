"""Run in the emulated machine by scenarios/labgrid.sh, in the client's
namespace with its udev: labgrid lends the server's gadget disk through
LumaportStrategy, its own USBStorageDriver writes an image to it, the disk
reads it back, and the strategy gives the disk back. Records the udev
database of the disk's USB device in LG_UDEV_RECORD on the way."""

import os
import subprocess
import time

from labgrid.driver import USBStorageDriver
from labgrid.resource.udev import USBMassStorage
from labgrid.util import Timeout

IMAGE = os.environ["LG_IMAGE"]
RECORD = os.environ["LG_UDEV_RECORD"]


def record_udev_database(usb_device):
    """The blocks of `udevadm info --export-db` for the USB device and all
    below it."""
    database = subprocess.run(["udevadm", "info", "--export-db"], capture_output=True, text=True,
                              check=True).stdout
    below = "P: " + usb_device.sys_path[len("/sys"):]
    blocks = [block for block in database.split("\n\n")
              if block == below or block.startswith(below + "\n") or block.startswith(below + "/")]
    with open(RECORD, "w", encoding="utf-8") as record:
        record.write("\n\n".join(blocks) + "\n")


def on_vhci(disk):
    return disk.avail and disk.device.sys_path.startswith("/sys/devices/platform/vhci_hcd.0/")


def read_disk(path, size):
    subprocess.run(["blockdev", "--flushbufs", path], check=True)
    with open(path, "rb") as disk:
        return disk.read(size)


def test_the_gadget_disk_is_lent_written_read_back_and_given_back(env):
    target = env.get_target("disk")
    strategy = target.get_driver("LumaportStrategy")

    strategy.transition("ready")
    disk = target.get_resource(USBMassStorage)
    assert on_vhci(disk)
    usb_device = disk.device.find_parent("usb", "usb_device")
    assert disk.device.properties["ID_PATH"].startswith("platform-vhci_hcd.0-usb-0:")
    record_udev_database(usb_device)

    target.get_driver(USBStorageDriver).write_image(IMAGE)
    with open(IMAGE, "rb") as image:
        written = image.read()
    assert read_disk(disk.path, len(written)) == written

    strategy.transition("off")
    # Both ends share one kernel here: the server's own disk, with the same
    # serial, may be matched again as soon as the client's has gone.
    gone = Timeout(60.0)
    while on_vhci(disk) and not gone.expired:
        time.sleep(0.2)
        target.update_resources()
    assert not on_vhci(disk)
