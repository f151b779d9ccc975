/*
 * Works out a device's display name and class matches, and checks names before they become part of
 * a path.
 */
#include "devices/local_device.h"

#include <algorithm>
#include <cstdio>

namespace lumaportd {

std::string LocalDevice::displayName() const {
  if (!info.product.empty()) return info.product;
  char text[32];
  std::snprintf(text, sizeof text, "USB device %04x:%04x", info.vendor_id & 0xffff,
                info.product_id & 0xffff);
  return text;
}

bool LocalDevice::hasClass(int code) const {
  return deviceClass == code ||
         std::find(interfaceClasses.begin(), interfaceClasses.end(), code) !=
             interfaceClasses.end();
}

bool isDeviceName(const std::string& name) {
  // The explicit length 3 puts the NUL into the set; from the literal alone the string would end
  // before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/:\0", 3)) == std::string::npos;
}

}  // namespace lumaportd
