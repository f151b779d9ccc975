// UsbImport through the kernel's vhci-hcd driver, driven by the sysfs files
// of its first controller (which lists and attaches the ports of them all),
// under a root that is /sys on a real machine and a fixture tree in tests.
#pragma once

#include <filesystem>
#include <vector>

#include "kernel/usb_import.h"
#include "kernel/vhci_status.h"

namespace lumaportd {

class VhciUsbImport : public UsbImport {
 public:
  explicit VhciUsbImport(std::filesystem::path root);

  int freePort(std::uint32_t busnum, std::uint32_t devnum, int speed) override;
  void attach(int port, int socket, std::uint32_t busnum, std::uint32_t devnum,
              int speed) override;
  bool attached(int port) override;
  void detach(int port) override;

  // Every port of every controller.
  std::vector<VhciPort> ports() const;

 private:
  std::filesystem::path controller_;  // <root>/devices/platform/vhci_hcd.0
};

}  // namespace lumaportd
