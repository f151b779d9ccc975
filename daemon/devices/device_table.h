// The USB devices plugged in, kept in memory: read from the kernel's view at
// start and on reload, and kept current by hotplug, so that no request waits
// for the kernel's view to be read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_source.h"
#include "devices/natural_order.h"

namespace lumaportd {

class DeviceTable : public DeviceSource {
 public:
  // Reads every device of `kernel`, which must outlive the table.
  explicit DeviceTable(DeviceSource& kernel);

  // Reads every device again.
  void reload();
  // Reads `name` again: stores and returns it when it is plugged in, forgets
  // it otherwise.
  std::optional<LocalDevice> refresh(const std::string& name);

  std::vector<LocalDevice> devices() override;
  std::optional<LocalDevice> find(const std::string& name) override;

 private:
  DeviceSource& kernel_;
  std::map<std::string, LocalDevice, NaturalLess> devices_;
};

}  // namespace lumaportd
