"""What LumaportDriver refuses before it reaches a daemon, and an absent
daemon, each with a reason that says what to mend."""

import pytest
from labgrid import Environment

from lumaport_labgrid import LumaportConnectError, LumaportDriver

ENVIRONMENT = """
imports: [lumaport_labgrid]
targets:
  main:
    resources:
      LumaportRemotePort: {{host: 127.0.0.1, port: 7300, busid: 1-1.2, password: true}}
    drivers:
      LumaportDriver: {{password_file: "{password_file}", socket: "{socket}", timeout: 5}}
"""


@pytest.mark.parametrize("password_file,reason", [
    ("", "127.0.0.1:7300 asks a password and no password_file is set"),
    ("{dir}/absent", "cannot read the password file {dir}/absent: No such file or directory"),
    ("{dir}/password", "lumaportd: cannot reach lumaportd on {dir}/socket: No such file or directory"),
])
def test_activation_fails_with_what_is_missing(tmp_path, password_file, reason):
    (tmp_path / "password").write_text("secret\nnot the password\n")
    (tmp_path / "env.yaml").write_text(ENVIRONMENT.format(
        password_file=password_file.format(dir=tmp_path), socket=tmp_path / "socket"))
    env = Environment(str(tmp_path / "env.yaml"))
    try:
        target = env.get_target()
        driver = target.get_driver(LumaportDriver, activate=False)
        with pytest.raises(LumaportConnectError) as raised:
            target.activate(driver)
        assert str(raised.value) == reason.format(dir=tmp_path)
    finally:
        env.cleanup()
