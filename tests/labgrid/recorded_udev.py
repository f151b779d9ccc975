"""udev devices read from a recorded database (`udevadm info --export-db`
form), shaped as labgrid's udev resources read pyudev's devices, so that
matching can be tried without a running udev."""

import os


class RecordedDevice:
    def __init__(self, sys_path, properties, parent, action):
        self.sys_path = sys_path
        self.properties = properties
        self.attributes = {}
        self.parent = parent
        self.action = action
        self.tags = [tag for tag in properties.get("TAGS", "").split(":") if tag]

    def __str__(self):
        return f"RecordedDevice({self.sys_path})"

    @property
    def subsystem(self):
        return self.properties.get("SUBSYSTEM")

    @property
    def device_type(self):
        return self.properties.get("DEVTYPE")

    @property
    def device_node(self):
        return self.properties.get("DEVNAME")

    @property
    def sys_name(self):
        return os.path.basename(self.sys_path)

    @property
    def ancestors(self):
        ancestor = self.parent
        while ancestor is not None:
            yield ancestor
            ancestor = ancestor.parent

    def find_parent(self, subsystem, device_type=None):
        for ancestor in self.ancestors:
            if ancestor.subsystem == subsystem and device_type in (None, ancestor.device_type):
                return ancestor
        return None


def read_database(path, action=None, replace=None):
    """The devices of the database at `path` by their sys_path, each linked
    to the nearest recorded device above it; `replace` maps a DEVPATH to
    properties that differ, such as another DEVNAME."""
    records = []
    with open(path, encoding="utf-8") as database:
        for block in database.read().split("\n\n"):
            properties = dict(line[3:].split("=", 1) for line in block.splitlines()
                              if line.startswith("E: "))
            if properties:
                properties.update((replace or {}).get(properties["DEVPATH"], {}))
                records.append(properties)
    devices = {}
    for properties in sorted(records, key=lambda record: len(record["DEVPATH"])):
        sys_path = "/sys" + properties["DEVPATH"]
        parent = None
        for candidate, device in devices.items():
            if sys_path.startswith(candidate + "/") and (parent is None or len(candidate) > len(parent.sys_path)):
                parent = device
        devices[sys_path] = RecordedDevice(sys_path, properties, parent, action)
    return devices
