"""Shared by the daemon benchmarks: a generated sysfs tree of many devices,
and the daemon socket's framing (doc/wire_format.md)."""
import json
import os
import socket
import struct
import time


def write_device(devices, name, product, ports, vendor, prod):
    path = os.path.join(devices, name)
    os.makedirs(path)
    for attribute, text in (("idVendor", vendor), ("idProduct", prod), ("bcdDevice", "0100"),
                            ("product", product), ("manufacturer", "Bench"),
                            ("serial", name), ("maxchild", str(ports))):
        with open(os.path.join(path, attribute), "w") as out:
            out.write(text + "\n")


def make_tree(root, buses, per_bus):
    """Root hubs usb1..usbN, each with per_bus devices b-1 .. b-per_bus."""
    devices = os.path.join(root, "bus", "usb", "devices")
    for bus in range(1, buses + 1):
        write_device(devices, "usb%d" % bus, "Root Hub %d" % bus, per_bus, "1d6b", "0002")
        for port in range(1, per_bus + 1):
            write_device(devices, "%d-%d" % (bus, port), "Bench Device %d.%d" % (bus, port), 0,
                         "%04x" % bus, "%04x" % port)
    return len(os.listdir(devices))


def frame(message):
    data = json.dumps(message).encode()
    return struct.pack(">I", len(data)) + data


def wait_for(path, seconds=30):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit("lumaportd did not come up")
        time.sleep(0.01)


class WireClient:
    """A front-end reduced to the wire: requests out, events in."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""
        self.next()  # the daemon's hello
        self.send({"type": "hello", "protocol": 1})

    def send(self, message):
        self.sock.sendall(frame(message))

    def next(self):
        while True:
            if len(self.buffer) >= 4:
                size = struct.unpack(">I", self.buffer[:4])[0]
                if len(self.buffer) >= 4 + size:
                    body = self.buffer[4:4 + size]
                    self.buffer = self.buffer[4 + size:]
                    return json.loads(body)
            data = self.sock.recv(1 << 20)
            if not data:
                raise SystemExit("the daemon closed the connection")
            self.buffer += data

    def until(self, event_type):
        """Reads events up to and including the first of `event_type` or an
        error; gives that event's type."""
        while True:
            kind = self.next()["type"]
            if kind in (event_type, "error"):
                return kind

    def close(self):
        self.sock.close()
