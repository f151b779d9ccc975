// The device source on a sysfs tree: <root>/bus/usb/devices/<name>/ with one
// attribute per file. Interfaces (<name>:<config>.<number>, listed beside
// their devices) are not devices: only their class is read, into the device.
#pragma once

#include <filesystem>

#include "devices/device_source.h"

namespace lumaportd {

class SysfsDeviceSource : public DeviceSource {
 public:
  // `root` is the sysfs mount point (/sys) or a fixture tree laid out like it.
  explicit SysfsDeviceSource(std::filesystem::path root);

  // Whether `root` has a USB bus to read (<root>/bus/usb/devices): without one,
  // sysfs is not mounted there or the machine has no USB host controller.
  static bool hasBus(const std::filesystem::path& root);

  std::vector<LocalDevice> devices() override;
  std::optional<LocalDevice> find(const std::string& name) override;

 private:
  LocalDevice read(const std::string& name, const std::vector<std::string>& entries) const;
  // The names listed in the devices folder, devices and interfaces alike.
  std::vector<std::string> entries() const;

  std::filesystem::path devicesDir_;
};

}  // namespace lumaportd
