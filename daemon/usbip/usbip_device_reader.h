// A local USB device as a USB/IP list or import reply describes it, read
// from its sysfs attributes under a root that is /sys or a test tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "usbip/usbip_messages.h"

namespace lumaportd {

class UsbipDeviceReader {
 public:
  explicit UsbipDeviceReader(std::filesystem::path root);

  // The device `busid` with the interfaces of its active configuration;
  // nothing when it is not there or its numbers cannot be read.
  std::optional<UsbipDevice> read(const std::string& busid) const;

 private:
  std::filesystem::path devices_;  // <root>/bus/usb/devices
};

}  // namespace lumaportd
