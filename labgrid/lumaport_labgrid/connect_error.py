class LumaportConnectError(Exception):
    """The daemon did not connect or disconnect the port; the message is the
    daemon's own reason when it gave one."""
