"""labgrid resources, drivers and a strategy for USB devices that lumaport
shares over the network. An environment file loads them with
`imports: [lumaport_labgrid]`."""

from .connect_error import LumaportConnectError
from .driver import LumaportDriver
from .resource import LumaportRemotePort
from .strategy import LumaportStrategy, Status

__all__ = ["LumaportConnectError", "LumaportDriver", "LumaportRemotePort", "LumaportStrategy",
           "Status"]
