// UsbExport through the kernel's usbip-host driver, driven by its sysfs files
// under a root that is /sys on a real machine and a fixture tree in tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "kernel/usb_export.h"

namespace lumaportd {

class SysfsUsbExport : public UsbExport {
 public:
  // How long release() waits at most for usbip-host to end a connection.
  static constexpr std::chrono::milliseconds kConnectionEndBound{5000};

  explicit SysfsUsbExport(std::filesystem::path root,
                          std::chrono::milliseconds connectionEndBound = kConnectionEndBound);

  ExportedDevice bind(const std::string& busid) override;
  void start(const std::string& busid, int socket) override;
  bool running(const std::string& busid) override;
  bool release(const std::string& busid, std::string& why) override;

 private:
  std::filesystem::path device(const std::string& busid) const { return devices_ / busid; }
  // The name of the driver `busid` is bound to; "" when none.
  std::string driverOf(const std::string& busid) const;
  ExportedDevice describe(const std::string& busid) const;
  // Waits until usbip-host no longer reports `busid` in use, at most
  // connectionEndBound_.
  void awaitConnectionEnd(const std::string& busid);

  std::filesystem::path devices_;  // <root>/bus/usb/devices
  std::filesystem::path host_;     // <root>/bus/usb/drivers/usbip-host
  std::filesystem::path probe_;    // <root>/bus/usb/drivers_probe
  std::chrono::milliseconds connectionEndBound_;
};

}  // namespace lumaportd
