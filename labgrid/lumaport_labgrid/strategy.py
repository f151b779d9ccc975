"""A labgrid strategy that lends a lumaport device to a test: "ready"
connects the port, waits for the device's own resource to appear, matched
by udev, and activates the stock driver bound to it; "off" gives it back."""

import enum

import attr
from labgrid.factory import target_factory
from labgrid.step import step
from labgrid.strategy import Strategy, StrategyError


class Status(enum.Enum):
    unknown = 0
    off = 1
    ready = 2


@target_factory.reg_driver
@attr.s(eq=False)
class LumaportStrategy(Strategy):
    """`timeout`: how long, in seconds, the device may take to appear once
    the port is connected."""

    bindings = {
        "lumaport": "LumaportDriver",
        "device": {"USBSerialPort", "USBMassStorage", "USBNetworkInterface"},
        "driver": {"SerialDriver", "USBStorageDriver", "NetworkInterfaceDriver"},
    }

    status = attr.ib(default=Status.unknown)
    timeout = attr.ib(default=30.0, converter=float)

    @step(args=["status"])
    def transition(self, status, *, step):  # pylint: disable=redefined-outer-name
        if not isinstance(status, Status):
            status = Status[status]
        if status == Status.unknown:
            raise StrategyError(f"can not transition to {status}")
        if status == self.status:
            step.skip("nothing to do")
            return
        if status == Status.off:
            self.target.deactivate(self.driver)
            self.target.deactivate(self.lumaport)
        elif status == Status.ready:
            self.target.activate(self.lumaport)
            self.target.await_resources([self.device], timeout=self.timeout)
            self.target.activate(self.driver)
        self.status = status
