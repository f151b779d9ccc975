"""The labgrid driver that connects a LumaportRemotePort on this machine's
lumaportd while it is active."""

import attr
from labgrid.driver import Driver
from labgrid.factory import target_factory

from .connect_error import LumaportConnectError
from .control_client import ProtocolError
from .device import hub_and_port, remote_device
from .frame_reader import FramingError
from .messages import BadMessage
from .remote_port_session import RemotePortSession


def _read_password(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.readline().rstrip("\n")
    except OSError as error:
        raise LumaportConnectError(f"cannot read the password file {path}: {error.strerror}") from None


@target_factory.reg_driver
@attr.s(eq=False)
class LumaportDriver(Driver):
    """`password_file` names the file that holds the share's password;
    `socket` is the daemon's control socket ($LUMAPORT_SOCKET, else the
    daemon's default); `timeout` bounds activation and deactivation in
    seconds."""

    bindings = {"port": "LumaportRemotePort"}

    password_file = attr.ib(default="", validator=attr.validators.instance_of(str))
    socket = attr.ib(default="", validator=attr.validators.instance_of(str))
    timeout = attr.ib(default=30.0, converter=float)

    def device(self):
        """The remote port's device object, as the daemon lists it."""
        hub, usbport = hub_and_port(self.port.busid)
        return remote_device(self.port.host, self.port.port, hub, usbport, nick=self.port.nick,
                             auth=self.port.password, enc=self.port.encrypt)

    def _session(self):
        return RemotePortSession(self.device(), self.socket or None)

    @staticmethod
    def _talking(step, *arguments):
        try:
            step(*arguments)
        except (ProtocolError, FramingError, BadMessage) as error:
            raise LumaportConnectError(f"lumaportd: {error}") from error

    def on_activate(self):
        password = None
        if self.port.password:
            if not self.password_file:
                raise LumaportConnectError(f"{self.port.host}:{self.port.port} asks a password "
                                           "and no password_file is set")
            password = _read_password(self.password_file)
        self._talking(self._session().connect, self.timeout, password)

    def on_deactivate(self):
        self._talking(self._session().disconnect, self.timeout)
