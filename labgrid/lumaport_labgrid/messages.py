"""The requests a front-end sends and the checks of the events it receives
(doc/wire_format.md)."""

from .device import InvalidDevice, checked_device

PROTOCOL = 1
REMOTE_STATES = ("connecting", "connected", "reconnecting", "disconnecting", "disconnected")


class BadMessage(ValueError):
    """A known message with a missing member, a member of the wrong type, an
    invalid device or an unknown remote state."""


def hello():
    return {"type": "hello", "protocol": PROTOCOL}


def request(kind, **members):
    """A request of `kind`; a device member goes out with every member but
    the password, which only `share` and `remote_connect` carry."""
    message = {"type": kind}
    for name, value in members.items():
        if name == "device":
            value = checked_device(value)
            if kind not in ("share", "remote_connect"):
                value.pop("password", None)
        message[name] = value
    return message


def _string(value):
    return isinstance(value, str)


def _bool(value):
    return isinstance(value, bool)


def _integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _device(value):
    try:
        checked_device(value)
    except InvalidDevice:
        return False
    return "password" not in value


def _info(value):
    if not isinstance(value, dict):
        return False
    integers = all(_integer(value.get(name, 0)) and 0 <= value.get(name, 0) <= 65535
                   for name in ("vendor_id", "product_id", "bcd_device"))
    return integers and all(_string(value.get(name, "")) for name in
                            ("product", "manufacturer", "serial"))


def _level(value):
    return _integer(value) and -(1 << 31) <= value < (1 << 31)


def _state(value):
    return value in REMOTE_STATES


EVENTS = {
    "hello": {"protocol": _integer},
    "error": {"text": _string},
    "message": {"text": _string, "flag": _bool},
    "version": {"version": _string},
    "loglevel": {"level": _level},
    "local_enumerated": {},
    "shared_enumerated": {},
    "remote_enumerated": {},
    "server_found": {"host": _string},
    "server_device": {"device": _device},
    "server_enumerated": {"host": _string},
    "local_info": {"devname": _string, "info": _info},
    "local_plug": {"devname": _string, "ports": _integer, "name": _string, "flag": _bool},
    "local_share": {"device": _device, "flag": _bool},
    "local_client": {"device": _device, "flag": _bool},
    "remote_state": {"device": _device, "state": _state},
    "remote_deleted": {"device": _device},
    "compression": {"ratio": _bool},
}


def checked_event(message):
    """`message` with its devices filled in, None for a type this protocol
    does not know; BadMessage when a known one breaks its rules."""
    rules = EVENTS.get(message["type"])
    if rules is None:
        return None
    for name, rule in rules.items():
        if name not in message or not rule(message[name]):
            raise BadMessage(f"{message['type']}: bad or missing member {name}")
    if "device" in rules:
        message = dict(message, device=checked_device(message["device"]))
    return message
