#include "devices/hotplug_monitor.h"

#include <system_error>
#include <utility>

#include "control/events.h"

namespace lumaportd {

HotplugMonitor::HotplugMonitor(Parts parts) : parts_(std::move(parts)) {}

void HotplugMonitor::start(UeventSource& source) {
  for (LocalDevice& device : parts_.devices.devices()) {
    const std::string name = device.name;
    known_.emplace(name, std::move(device));
  }
  try {
    source.start([this](const Uevent& event) { onEvent(event); });
  } catch (const std::system_error& error) {
    parts_.logger.warning(std::string("USB devices plugged in or removed from now on will "
                                      "not be seen: ") +
                          error.what());
  }
}

void HotplugMonitor::onEvent(const Uevent& event) {
  if (event.action == Uevent::Action::kAdd) {
    added(event.devname);
  } else {
    removed(event.devname);
  }
}

void HotplugMonitor::added(const std::string& devname) {
  std::optional<LocalDevice> device = parts_.devices.find(devname);
  if (!device) return;  // gone again, or not in the tree this daemon reads
  known_[devname] = *device;
  parts_.logger.info("USB device " + devname + " plugged in: " + device->displayName());
  parts_.sink.broadcast(events::localPlug(*device, true));
  if (device->isHub()) return;
  parts_.sink.broadcast(events::localInfo(*device));
  try {
    if (std::optional<brannic::Device> shared = parts_.shares.retry(devname)) {
      parts_.logger.notice("shared " + shared->asString(false) + " again");
      parts_.sink.broadcast(events::localShare(*shared, true));
    }
  } catch (const ShareError& error) {
    parts_.logger.warning("the share of " + devname + " still waits: " + error.what());
  }
}

void HotplugMonitor::removed(const std::string& devname) {
  if (parts_.devices.find(devname)) return;  // the kernel's view and ours differ
  LocalDevice device;
  auto known = known_.find(devname);
  if (known != known_.end()) {
    device = known->second;
    known_.erase(known);
  } else {
    device.name = devname;
  }
  parts_.logger.info("USB device " + devname + " removed");
  parts_.sink.broadcast(events::localPlug(device, false));
  bool shared = false;
  for (const brannic::Device& share : parts_.shares.shares()) {
    shared |= share.kernel_devname() == devname;
  }
  if (!shared) return;
  brannic::Device unshared = parts_.shares.unshare(devname);
  parts_.logger.notice("unshared " + unshared.asString(false) + ": the device was removed");
  parts_.sink.broadcast(events::localShare(unshared, false));
  parts_.sharesChanged();
}

}  // namespace lumaportd
