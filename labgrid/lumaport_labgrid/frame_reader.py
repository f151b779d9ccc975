"""Frames of the daemon socket: a 4-byte big-endian body length, then one
JSON object with a string member "type" (doc/wire_format.md)."""

import json
import struct

HEADER_SIZE = 4
MAX_BODY = 1 << 20


class FramingError(Exception):
    """The stream lost its framing; nothing after it can be read."""


class MalformedFrame(FramingError):
    pass


class OversizedFrame(FramingError):
    pass


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def _unique_members(pairs):
    members = dict(pairs)
    if len(members) != len(pairs):
        raise ValueError("a member name repeats")
    return members


def decode_body(body):
    """The object a frame's body holds; MalformedFrame when it is no JSON
    object with a string "type"."""
    try:
        text = body.decode("utf-8")
        value = json.loads(text, parse_constant=_refuse_constant,
                           object_pairs_hook=_unique_members)
    except (UnicodeDecodeError, ValueError) as error:
        raise MalformedFrame(f"not JSON: {error}") from None
    if not isinstance(value, dict):
        raise MalformedFrame("not an object")
    if not isinstance(value.get("type"), str):
        raise MalformedFrame("no string member type")
    return value


def encode_frame(message):
    body = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    if not body or len(body) > MAX_BODY:
        raise OversizedFrame(f"a body of {len(body)} bytes")
    return struct.pack(">I", len(body)) + body


class FrameReader:
    """Keeps partial input until a frame is whole. After a bad frame it
    drops its input and refuses everything until reset()."""

    def __init__(self):
        self._buffer = bytearray()
        self._broken = None

    def reset(self):
        self._buffer.clear()
        self._broken = None

    def feed(self, data):
        """The objects of the frames that `data` completes, in order. A bad
        frame raises, carrying the objects before it as `.delivered`."""
        if self._broken:
            raise self._broken
        self._buffer += data
        objects = []
        while len(self._buffer) >= HEADER_SIZE:
            (length,) = struct.unpack(">I", self._buffer[:HEADER_SIZE])
            try:
                if length == 0:
                    raise MalformedFrame("a length of 0")
                if length > MAX_BODY:
                    raise OversizedFrame(f"a length of {length}")
                if len(self._buffer) < HEADER_SIZE + length:
                    break
                body = bytes(self._buffer[HEADER_SIZE:HEADER_SIZE + length])
                objects.append(decode_body(body))
            except FramingError as error:
                self._buffer.clear()
                self._broken = error
                error.delivered = objects
                raise
            del self._buffer[:HEADER_SIZE + length]
        return objects
