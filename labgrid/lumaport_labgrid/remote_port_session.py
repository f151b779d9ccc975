"""Connects and disconnects one remote port through lumaportd, waiting for
the daemon's events."""

import re
import time

from .connect_error import LumaportConnectError
from .control_client import ControlClient
from .device import port_text, same_port
from .messages import request

# After "disconnected", the error that says why may still be on its way.
_REASON_WAIT = 2.0


class RemotePortSession:
    def __init__(self, device, socket=None):
        self._device = device
        self._socket = socket
        self._name = port_text(device)

    def state(self, client, deadline):
        """The daemon's state of the port, None when it does not know it."""
        client.send(request("enum_remote"))
        found = None
        while True:
            event = self._next(client, deadline, "listing the remote ports")
            if event["type"] == "remote_state" and same_port(event["device"], self._device):
                found = event["state"]
            elif event["type"] == "remote_enumerated":
                return found

    def connect(self, timeout, password=None):
        """Adds the port when the daemon lacks it (it stays in the daemon's
        list) and connects it; returns once it is connected."""
        deadline = time.monotonic() + timeout
        with ControlClient(self._socket) as client:
            state = self.state(client, deadline)
            if state is None:
                client.send(request("remote_add", device=self._device))
                self._await(client, deadline, "disconnected", "adding")
            elif state == "connected":
                return
            device = dict(self._device, password=password) if password else self._device
            client.send(request("remote_connect", device=device, flag=False))
            self._await(client, deadline, "connected", "connecting")

    def disconnect(self, timeout):
        """Disconnects the port and returns once it is disconnected."""
        deadline = time.monotonic() + timeout
        with ControlClient(self._socket) as client:
            state = self.state(client, deadline)
            if state not in (None, "disconnected"):
                client.send(request("remote_disconnect", device=self._device))
                self._await(client, deadline, "disconnected", "disconnecting")

    def _await(self, client, deadline, wanted, doing):
        while True:
            event = self._next(client, deadline, doing)
            reason = self._reason(event)
            if reason:
                raise LumaportConnectError(reason)
            if self._mine(event, "remote_state"):
                if event["state"] == wanted:
                    return
                if event["state"] == "disconnected":
                    self._fail_with_reason(client, doing)

    def _fail_with_reason(self, client, doing):
        deadline = time.monotonic() + _REASON_WAIT
        while (event := client.next_event(deadline)) is not None:
            reason = self._reason(event)
            if reason:
                raise LumaportConnectError(reason)
        raise LumaportConnectError(f"{self._name} was disconnected while {doing}")

    def _mine(self, event, kind):
        return event["type"] == kind and same_port(event["device"], self._device)

    def _reason(self, event):
        """The text of an error that tells why this port failed. Refusals of
        requests go to the front-end that asked alone; the failure of an
        attempt, "cannot connect to" the port's device text and why, to every
        front-end, so those of other ports are not this one's."""
        if event["type"] != "error":
            return None
        text = event["text"]
        if not text.startswith("cannot ") or re.search(re.escape(self._name) + "[,:]", text):
            return text
        return None

    def _next(self, client, deadline, doing):
        event = client.next_event(deadline)
        if event is None:
            raise LumaportConnectError(f"lumaportd did not finish {doing} {self._name} in time")
        return event
