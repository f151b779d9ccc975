"""A front-end of lumaportd on its control socket: sends requests and
hands out the daemon's events one by one (doc/wire_format.md)."""

import os
import select
import socket
import time

from .frame_reader import FrameReader, encode_frame
from .messages import PROTOCOL, checked_event, hello

DEFAULT_SOCKET = "/run/lumaport/lumaportd.sock"


class ProtocolError(Exception):
    """The daemon broke the protocol, or ended the connection."""


def socket_path():
    return os.environ.get("LUMAPORT_SOCKET") or DEFAULT_SOCKET


class ControlClient:
    def __init__(self, path=None):
        self._path = path or socket_path()
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._socket.connect(self._path)
        except OSError as error:
            self._socket.close()
            raise ProtocolError(f"cannot reach lumaportd on {self._path}: {error.strerror}") from None
        self._reader = FrameReader()
        self._events = []
        self._greeted = False
        self._hello_sent = False

    def close(self):
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def send(self, message):
        # The hello goes in the same write as the first request.
        frames = encode_frame(message)
        if not self._hello_sent:
            frames = encode_frame(hello()) + frames
            self._hello_sent = True
        self._socket.sendall(frames)

    def next_event(self, deadline):
        """The next event, or None once `deadline` (time.monotonic()) passed."""
        while not self._events:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._socket], [], [], left)[0]:
                return None
            data = self._socket.recv(65536)
            if not data:
                raise ProtocolError("lumaportd ended the connection")
            self._take(self._reader.feed(data))
        return self._events.pop(0)

    def _take(self, messages):
        for message in messages:
            if not self._greeted:
                if message["type"] != "hello":
                    raise ProtocolError("daemon did not greet")
                checked_event(message)
                if message["protocol"] != PROTOCOL:
                    raise ProtocolError(f"daemon speaks protocol {message['protocol']}, "
                                        f"this library speaks {PROTOCOL}")
                self._greeted = True
                continue
            event = checked_event(message)
            if event is not None and event["type"] != "hello":
                self._events.append(event)
