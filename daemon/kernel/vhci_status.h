// The ports of vhci-hcd's virtual host controllers as its status files list
// them: "hub port sta spd dev sockfd local_busid", one port a line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumaportd {

struct VhciPort {
  // The kernel's enum usbip_device_status values for a vhci port.
  static constexpr int kFree = 4;  // VDEV_ST_NULL
  // VDEV_ST_NOTASSIGNED: attached, and the device not yet given an address;
  // several devices attached at once are addressed one after the other.
  static constexpr int kAddressing = 5;
  static constexpr int kUsed = 6;  // VDEV_ST_USED

  int port = 0;             // the number attach and detach take
  bool superSpeed = false;  // "ss" (USB 3) rather than "hs" (USB 2 and slower)
  int state = 0;
  std::string localBusid;  // the attached device's bus id here; "0-0" when none
};

// Lines that do not read as a port (the header, damaged text) are skipped.
std::vector<VhciPort> parseVhciStatus(const std::string& text);

// Every port of every controller, read from the sysfs directory of the first
// (vhci_hcd.0): "status" lists its own ports, "status.1", "status.2" ... the
// others'. None when the directory is not there.
std::vector<VhciPort> readVhciPorts(const std::filesystem::path& controller);

}  // namespace lumaportd
