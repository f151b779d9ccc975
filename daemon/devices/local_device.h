// One USB device plugged into this machine, as the device source reads it:
// kernel name, number of downstream ports (hubs only) and descriptor data.
#pragma once

#include <string>

#include "tandrel/device_info.h"

namespace lumaportd {

struct LocalDevice {
  std::string name;  // kernel name: usb1, 1-1, 1-1.2
  int ports = 0;     // downstream ports; 0 for a device that is not a hub
  brannic::DeviceInfo info;

  bool isHub() const { return ports > 0; }
  // The product string, or "USB device vvvv:pppp" when the device has none.
  std::string displayName() const;
};

// Whether `name` can be a kernel device name: it is used as a path component,
// so it must not be empty, ".", "..", or hold '/', ':' (interfaces) or NUL.
bool isDeviceName(const std::string& name);

}  // namespace lumaportd
