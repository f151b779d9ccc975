// One USB device plugged into this machine, as the device source reads it:
// kernel name, number of downstream ports (hubs only), descriptor data and
// class codes.
#pragma once

#include <string>
#include <vector>

#include "tandrel/device_info.h"

namespace lumaportd {

struct LocalDevice {
  std::string name;  // kernel name: usb1, 1-1, 1-1.2
  int ports = 0;     // downstream ports; 0 for a device that is not a hub
  brannic::DeviceInfo info;
  int deviceClass = 0;                // bDeviceClass; 0: given by the interfaces
  std::vector<int> interfaceClasses;  // bInterfaceClass of each interface

  bool isHub() const { return ports > 0; }
  // Whether `code` is the device's own class or that of one of its interfaces.
  bool hasClass(int code) const;
  // The product string, or "USB device vvvv:pppp" when the device has none.
  std::string displayName() const;
};

// Whether `name` can be a kernel device name: it is used as a path component,
// so it must not be empty, ".", "..", or hold '/', ':' (interfaces) or NUL.
bool isDeviceName(const std::string& name);

}  // namespace lumaportd
