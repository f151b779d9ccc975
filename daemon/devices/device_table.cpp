/*
 * Answers device lookups from a map kept in natural name order, which the constructor fills
 * through reload(); after that the source is read by reload() and refresh() alone. Lookups return
 * copies, which later changes to the table do not touch.
 */
#include "devices/device_table.h"

#include <utility>

namespace lumaportd {

DeviceTable::DeviceTable(DeviceSource& kernel) : kernel_(kernel) { reload(); }

void DeviceTable::reload() {
  devices_.clear();
  for (LocalDevice& device : kernel_.devices()) {
    // The key is a copy, because the device is moved into the map together with its own name.
    std::string name = device.name;
    devices_.emplace(std::move(name), std::move(device));
  }
}

std::optional<LocalDevice> DeviceTable::refresh(const std::string& name) {
  std::optional<LocalDevice> device = kernel_.find(name);
  if (device) {
    devices_[name] = *device;
  } else {
    devices_.erase(name);
  }
  return device;
}

std::vector<LocalDevice> DeviceTable::devices() {
  std::vector<LocalDevice> all;
  all.reserve(devices_.size());
  for (const auto& entry : devices_) all.push_back(entry.second);
  return all;
}

std::optional<LocalDevice> DeviceTable::find(const std::string& name) {
  auto found = devices_.find(name);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

}  // namespace lumaportd
