"""The daemons of the plugin's lab tests: real lumaportd built on the fake
kernel, each on a private socket and a free port of 127.0.0.1."""

import ctypes
import os
import random
import shutil
import signal
import socket
import subprocess
import time

BOUND = 30.0  # seconds: generous, for a busy machine
PR_SET_PDEATHSIG = 1


def _end_with_parent():
    """A daemon whose launcher is killed (a test runner's timeout) ends too."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_tcp_port():
    """A TCP port of 127.0.0.1 below the ephemeral range (where connecting
    sockets take theirs) that nothing listened on a moment ago."""
    with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as ports:
        lowest_ephemeral = int(ports.read().split()[0])
    for _ in range(1000):
        port = random.randrange(10000, lowest_ephemeral)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free TCP port")


class LabDaemon:
    """One lumaportd on the fake kernel, with its own socket, state, rules
    folder, copy of the fixture tree and fake kernel directory."""

    def __init__(self, name, directory, binary, sysfs):
        self.name = name
        self.directory = os.path.join(directory, name)
        self.socket = os.path.join(self.directory, "socket")
        self.kernel = os.path.join(self.directory, "kernel")
        self.explore_port = free_tcp_port()
        self._binary = binary
        self._sysfs = os.path.join(self.directory, "sysfs")
        shutil.copytree(sysfs, self._sysfs, symlinks=True)
        os.makedirs(self.kernel)
        os.makedirs(os.path.join(self.directory, "rules"))
        self._process = None

    def start(self):
        with open(os.path.join(self.directory, "log"), "ab") as log:
            self._process = subprocess.Popen(
                [self._binary, "--foreground", "--socket", self.socket, "--sysfs", self._sysfs,
                 "--state", os.path.join(self.directory, "state"),
                 "--listen", f"127.0.0.1:{self.explore_port}",
                 "--rules-dir", os.path.join(self.directory, "rules")],
                env=dict(os.environ, LUMAPORT_FAKE_KERNEL=self.kernel),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=_end_with_parent)
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline and self._process.poll() is None:
            with socket.socket(socket.AF_UNIX) as probe:
                try:
                    probe.connect(self.socket)
                    return
                except OSError:
                    time.sleep(0.05)
        raise RuntimeError(f"{self.name}'s daemon did not come up:\n{self.log()}")

    def stop(self):
        if self._process is None:
            return
        self._process.terminate()
        try:
            self._process.wait(BOUND)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process = None

    def log(self):
        with open(os.path.join(self.directory, "log"), encoding="utf-8", errors="replace") as log:
            return log.read()
