// DeviceInfo holds the descriptor data of one local USB device, as the daemon
// reads it from the kernel. Numbers are 0 and strings empty when unknown.
#pragma once

#include <string>

namespace brannic {

struct DeviceInfo {
  int vendor_id = 0;
  int product_id = 0;
  int bcd_device = 0;  // device release number, binary-coded decimal
  std::string product;
  std::string manufacturer;
  std::string serial;
};

}  // namespace brannic
