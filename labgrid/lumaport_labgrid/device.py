"""The device object of the daemon socket and the device text that names a
remote port (doc/wire_format.md, doc/device_text.md)."""

import re

STRING_MEMBERS = ("host", "reverse_host", "devname", "hub", "usbport", "nick", "name",
                  "shared_with")
BOOL_MEMBERS = ("auth", "enc", "comp")
_DEVNAME = re.compile(r"[0-9]+-[0-9]+(\.[0-9]+)*")
_PLAIN = re.compile(rb"[A-Za-z0-9\-._~*+]")


class InvalidDevice(ValueError):
    pass


def remote_device(host, port, hub, usbport, *, nick="", auth=False, enc=False, comp=False):
    """A remote port's device object as the library sends it: every member."""
    device = {"remote": True, "port": port, "host": host, "reverse_host": "", "devname": "",
              "hub": hub, "usbport": usbport, "nick": nick, "name": "", "shared_with": "",
              "auth": auth, "enc": enc, "comp": comp}
    return checked_device(device)


def hub_and_port(busid):
    """The server's hub and port of the USB port `busid` ("1-1.2": "usb1",
    "port1.2"), as its shares name them."""
    if not _DEVNAME.fullmatch(busid):
        raise InvalidDevice(f"bus id {busid!r} is not like 1-1.2")
    bus, port = busid.split("-", 1)
    return "usb" + bus, "port" + port


def _is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def checked_device(value):
    """`value` with its missing members filled in; InvalidDevice when it
    breaks the rules of a device object."""
    if not isinstance(value, dict):
        raise InvalidDevice("a device is not an object")
    device = dict(value)
    if not isinstance(device.get("remote"), bool):
        raise InvalidDevice("remote is not a bool")
    if not _is_integer(device.get("port")) or not 1 <= device["port"] <= 65535:
        raise InvalidDevice("port is not an integer from 1 to 65535")
    for member in STRING_MEMBERS + ("password",):
        if not isinstance(device.setdefault(member, ""), str):
            raise InvalidDevice(f"{member} is not a string")
    for member in BOOL_MEMBERS + ("usbip",):
        if not isinstance(device.setdefault(member, False), bool):
            raise InvalidDevice(f"{member} is not a bool")
    if device["remote"] and not device["host"]:
        raise InvalidDevice("a remote device without host")
    if not device["remote"] and not _DEVNAME.fullmatch(device["devname"]):
        raise InvalidDevice(f"local devname {device['devname']!r} is not a port's name")
    if not device["password"]:
        del device["password"]
    if not device["usbip"]:
        del device["usbip"]
    return device


def _field(text, extra=b""):
    escaped = []
    for byte in text.encode("utf-8"):
        character = bytes([byte])
        plain = _PLAIN.fullmatch(character) or character in extra
        escaped.append(character.decode() if plain else f"%{byte:02X}")
    return "".join(escaped)


def port_text(device):
    """The start of a remote port's device text that names it: host, TCP
    port, hub and port ("remote:192.0.2.7:3240/usb1/port1.2")."""
    host = device["host"]
    host = f"[{_field(host, b':')}]" if ":" in host else _field(host)
    return f"remote:{host}:{device['port']}/{_field(device['hub'])}/{_field(device['usbport'])}"


def same_port(one, other):
    """Whether two remote devices name the same port."""
    return all(one.get(member) == other.get(member) for member in ("host", "port", "hub", "usbport"))
