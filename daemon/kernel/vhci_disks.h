// The SCSI disks that the devices on vhci-hcd's ports brought, as sysfs under
// a root shows them (/sys on a real machine, a fixture tree in tests): a
// port's device by the bus id its status gives, that device's interfaces,
// their SCSI hosts and targets, and each SCSI device there that has a block
// device, whose "timeout" attribute is its command timeout in seconds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaportd {

struct VhciDisk {
  std::string name;              // the block device: "sdb"
  std::filesystem::path device;  // the SCSI device's directory: ".../host2/target2:0:0/2:0:0:0"
};

class VhciDisks {
 public:
  explicit VhciDisks(const std::filesystem::path& root);

  // The disks of the device on `port` (the number attach takes), by name;
  // none when the port is free or its device has none, or none yet.
  std::vector<VhciDisk> disks(int port) const;
  // The disk's command timeout in seconds; nothing when it cannot be read
  // (the disk went meanwhile).
  std::optional<unsigned> timeout(const VhciDisk& disk) const;
  // Sets it; returns 0 or the errno of the write.
  int setTimeout(const VhciDisk& disk, unsigned seconds) const;

 private:
  std::filesystem::path controller_;  // <root>/devices/platform/vhci_hcd.0
  std::filesystem::path usbDevices_;  // <root>/bus/usb/devices
};

}  // namespace lumaportd
