"""What the lab's daemons say, asked through lumaportc, independent of the
plugin's own client."""

import os
import subprocess
import time

BOUND = 30.0


def lumaportc(socket, *args):
    run = subprocess.run([os.environ["LG_LUMAPORTC"], "-t", "1000", *args],
                         env=dict(os.environ, LUMAPORT_SOCKET=socket), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120, check=False)
    return run.stdout + run.stderr


def remote_state(socket, port_text):
    """The state in which the daemon on `socket` lists the port `port_text`
    names, None when it does not list it."""
    for line in lumaportc(socket, "ls", "remote").splitlines():
        state, _, device = line.partition(" ")
        if device == port_text or device.startswith(port_text + ","):
            return state
    return None


def wait_for_state(socket, port_text, state):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if remote_state(socket, port_text) == state:
            return True
        time.sleep(0.2)
    return False


def exported(busid):
    """Whether the server's fake kernel exports `busid` to a client."""
    return os.path.exists(os.path.join(os.environ["LG_SERVER_KERNEL"], "exported", busid))
