// The client side of the USB data path: attaches a device of another machine
// to a virtual host controller, carried by a connected socket, and detaches
// it. VhciUsbImport does it through vhci-hcd; tests fake it.
#pragma once

#include <cstdint>
#include <vector>

namespace lumaportd {

class UsbImport {
 public:
  virtual ~UsbImport() = default;
  // Attaches the device `busnum`/`devnum` of the server, of `speed` (the
  // kernel's enum usb_device_speed), on a free port of the right speed, with
  // `socket` (a connected stream socket) carrying its traffic. The caller may
  // close its descriptor afterwards. Returns the port. Throws KernelError.
  virtual int attach(int socket, std::uint32_t busnum, std::uint32_t devnum, int speed) = 0;
  // Whether `port` still holds the device attached there; false once the
  // connection broke and the kernel freed the port.
  virtual bool attached(int port) = 0;
  // Detaches the device on `port`, if any. Never throws.
  virtual void detach(int port) = 0;
  // Ports that hold a device, for example from a daemon that crashed.
  virtual std::vector<int> leftovers() = 0;
};

}  // namespace lumaportd
