#!/usr/bin/python3
"""Starts the lab of lab_daemons.py, runs a command in it and stops the
daemons by their pids, whatever the command did; exits with the command's
status.

    run_lab.py LUMAPORTD_FAKE_KERNEL LUMAPORTC SYSFS -- COMMAND...

The command finds the lab in LG_* variables, which an environment file
reads with !template: LG_SHARE_PORT (1-1.2, password "secret"),
LG_CONSOLE_PORT (2-1, no password), LG_ABSENT_PORT (nothing listens),
LG_PASSWORD_FILE and LG_WRONG_PASSWORD_FILE. LUMAPORT_SOCKET is the
client's socket, LG_OTHER_SOCKET the other client's, LG_STRANGER_SOCKET
that of a client that never knew the password, LG_CLIENT_KERNEL and
LG_SERVER_KERNEL the fake kernel directories and LG_LUMAPORTC the console."""

import os
import subprocess
import sys
import tempfile

from lab_daemons import LabDaemon, free_tcp_port

# The serial of the fixture tree's 2-1, which has none of its own: a serial
# console is found by it.
CONSOLE_SERIAL = "LP0001"


def console(lumaportc, daemon, *args):
    run = subprocess.run([lumaportc, "-t", "3000", *args], env=dict(os.environ, LUMAPORT_SOCKET=daemon.socket),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, check=False)
    if run.returncode != 0 or run.stdout.startswith("error") or run.stderr:
        raise RuntimeError(f"lumaportc {' '.join(args)} on {daemon.name}: {run.stdout}{run.stderr}")
    return run.stdout


def main(binary, lumaportc, sysfs, command):
    with tempfile.TemporaryDirectory(prefix="lumaport-lab-") as directory:
        daemons = [LabDaemon(name, directory, binary, sysfs) for name in ("server", "client", "other", "stranger")]
        server, client, other, stranger = daemons
        with open(os.path.join(server.directory, "sysfs", "bus", "usb", "devices", "2-1", "serial"), "w", encoding="ascii") as serial:
            serial.write(CONSOLE_SERIAL + "\n")
        share_port, console_port = free_tcp_port(), free_tcp_port()
        lab = {"LG_SHARE_PORT": share_port, "LG_CONSOLE_PORT": console_port,
               "LG_ABSENT_PORT": free_tcp_port(), "LG_OTHER_SOCKET": other.socket,
               "LG_STRANGER_SOCKET": stranger.socket,
               "LG_CLIENT_KERNEL": client.kernel, "LG_SERVER_KERNEL": server.kernel,
               "LG_LUMAPORTC": lumaportc,
               "LUMAPORT_SOCKET": client.socket}
        for name, text in (("LG_PASSWORD_FILE", "secret\n"), ("LG_WRONG_PASSWORD_FILE", "guess\n")):
            lab[name] = os.path.join(directory, name.lower())
            with open(lab[name], "w", encoding="utf-8") as file:
                file.write(text)
        try:
            for daemon in daemons:
                daemon.start()
            console(lumaportc, server, "share", str(share_port), "1-1.2", "office", "n", "n", "secret")
            console(lumaportc, server, "share", str(console_port), "2-1", "console", "n", "n")
            status = subprocess.run(command, env=dict(os.environ, **{k: str(v) for k, v in lab.items()}),
                                    check=False).returncode
        finally:
            for daemon in daemons:
                daemon.stop()
        if status != 0:
            for daemon in daemons:
                print(f"==== {daemon.name}'s log\n{daemon.log()}", file=sys.stderr)
        return status


if __name__ == "__main__":
    separator = sys.argv.index("--")
    sys.exit(main(*sys.argv[1:separator], sys.argv[separator + 1:]))
