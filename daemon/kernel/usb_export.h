// The server side of the USB data path: takes a local device from its own
// driver, lets the kernel carry its USB traffic over a connected socket, and
// gives it back. SysfsUsbExport does it through usbip-host; tests fake it.
#pragma once

#include <cstdint>
#include <string>

namespace lumaportd {

// What a client needs to attach an exported device.
struct ExportedDevice {
  std::uint32_t busnum = 0;
  std::uint32_t devnum = 0;
  int speed = 0;  // the kernel's enum usb_device_speed (1 low ... 5 super)
};

class UsbExport {
 public:
  virtual ~UsbExport() = default;
  // Takes `busid` (a kernel port name such as 1-1.2) from its driver and
  // makes it ready for export. Throws KernelError.
  virtual ExportedDevice bind(const std::string& busid) = 0;
  // Hands the kernel `socket`, a connected stream socket (TCP or one end of
  // a socketpair) that carries the device's traffic from now on. The kernel
  // keeps its own reference: the caller may close its descriptor afterwards.
  // Throws KernelError.
  virtual void start(const std::string& busid, int socket) = 0;
  // Whether the kernel still carries traffic for `busid`; false once the
  // peer has gone or the connection broke.
  virtual bool running(const std::string& busid) = 0;
  // Ends the traffic, if any, and gives the device back to its own driver.
  // Never throws: a device that is gone needs nothing. Returns false, with
  // the reason in `why`, when the device could not be given back.
  virtual bool release(const std::string& busid, std::string& why) = 0;
};

}  // namespace lumaportd
