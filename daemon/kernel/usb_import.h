// The client side of the USB data path: attaches a device of another machine
// to a virtual host controller, carried by a connected socket, and detaches
// it. VhciUsbImport does it through vhci-hcd; tests fake it.
#pragma once

#include <cstdint>

namespace lumaportd {

class UsbImport {
 public:
  virtual ~UsbImport() = default;
  // A free port of the right speed for the device `busnum`/`devnum` of the
  // server, of `speed` (the kernel's enum usb_device_speed). Chosen before
  // attach(), so that the daemon can record the port before the kernel
  // holds it. Throws PortsInUse when every port of that speed is taken,
  // KernelError for other failures.
  virtual int freePort(std::uint32_t busnum, std::uint32_t devnum, int speed) = 0;
  // Attaches that device on `port`, with `socket` (a connected stream socket)
  // carrying its traffic. The caller may close its descriptor afterwards.
  // Throws KernelError.
  virtual void attach(int port, int socket, std::uint32_t busnum, std::uint32_t devnum,
                      int speed) = 0;
  // Whether `port` still holds the device attached there; false once the
  // connection broke and the kernel freed the port.
  virtual bool attached(int port) = 0;
  // Detaches the device on `port`, if any. Never throws.
  virtual void detach(int port) = 0;
};

}  // namespace lumaportd
