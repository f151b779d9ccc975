// Where the daemon learns which USB devices are plugged in. Abstract so that
// tests and the demo can replace the kernel's view; SysfsDeviceSource reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/local_device.h"

namespace lumaportd {

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Every device, hubs included, in natural order of their names.
  virtual std::vector<LocalDevice> devices() = 0;
  // The device called `name`, if it is plugged in. Names that are not device
  // names (isDeviceName) are never found.
  virtual std::optional<LocalDevice> find(const std::string& name) = 0;
};

}  // namespace lumaportd
