"""The environment file and the test that doc/labgrid.md gives are what
labgrid reads: every target binds, and the test is Python."""

import os
import re

from labgrid import Environment

GUIDE = os.path.join(os.path.dirname(__file__), "..", "..", "doc", "labgrid.md")


def blocks(language):
    with open(GUIDE, encoding="utf-8") as guide:
        return re.findall(rf"```{language}\n(.*?)```", guide.read(), re.S)


def test_the_guides_environment_binds_the_console_and_the_disk(tmp_path):
    (environment_file,) = blocks("yaml")
    (tmp_path / "env.yaml").write_text(environment_file)
    env = Environment(str(tmp_path / "env.yaml"))
    try:
        console = env.get_target("console")
        strategy = console.get_driver("LumaportStrategy", activate=False)
        assert type(strategy.device).__name__ == "USBSerialPort"
        assert type(strategy.driver).__name__ == "SerialDriver"
        lumaport = console.get_driver("LumaportDriver", activate=False)
        assert lumaport.password_file == "/etc/lab/board-a.password"
        assert lumaport.device()["hub"] == "usb1" and lumaport.device()["usbport"] == "port1.3"
        disk = env.get_target("disk").get_driver("LumaportStrategy", activate=False)
        assert type(disk.device).__name__ == "USBMassStorage"
        assert type(disk.driver).__name__ == "USBStorageDriver"
        assert disk.timeout == 60.0
    finally:
        env.cleanup()


def test_the_guides_test_is_python():
    (test,) = blocks("python")
    compile(test, "test_board.py", "exec")
