// What a share rule asks of a local device: every match it gives must hold.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "devices/local_device.h"
#include "rules/usb_id_pattern.h"

namespace lumaportd {

struct DeviceMatch {
  std::optional<UsbIdPattern> id;
  std::optional<std::string> serial;   // shell patterns
  std::optional<std::string> product;
  std::optional<std::string> socket;
  std::optional<int> deviceClass;  // the device's or one of its interfaces'

  // The matches among a rule's `values` (id, serial, class, product,
  // socket). Throws RuleError for a bad value or when none is given.
  static DeviceMatch from(const std::map<std::string, std::string>& values);

  bool matches(const LocalDevice& device) const;
};

}  // namespace lumaportd
