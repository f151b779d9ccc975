/*
 * Keeps a map from kernel device name to a stored device and the listener that holds its port.
 * share() checks the request against the device source, builds a device of its own and then either
 * updates the entry or adds one; listenFor() turns a port clash or a system error into a
 * ShareError. Erasing an entry destroys its listener, which gives the port back.
 */
#include "share_manager.h"

#include <optional>
#include <system_error>
#include <utility>

namespace lumaportd {

namespace {

std::string portText(const std::string& devname, unsigned short port) {
  return "cannot share " + devname + " on TCP port " + std::to_string(port) + ": ";
}

}  // namespace

ShareManager::ShareManager(DeviceSource& source, ListenerFactory& listeners)
    : source_(source), listeners_(listeners) {}

brannic::Device ShareManager::share(const brannic::Device& request) {
  if (!request || request.isRemote()) {
    throw ShareError("cannot share " + request.asString(false) + ": not a local port");
  }
  const std::string devname = request.kernel_devname();
  std::optional<LocalDevice> local = source_.find(devname);
  if (!local) throw ShareError("cannot share " + devname + ": no such USB device");
  if (local->isHub()) throw ShareError("cannot share " + devname + ": it is a hub");

  // A fresh copy, so that the caller's handle and the share never alias.
  brannic::Device device(request.reverse_host(), request.port(), devname);
  device.update(request, true);
  device.setDeviceName(local->displayName());
  device.setSharedWith("");

  auto existing = shares_.find(devname);
  if (existing != shares_.end()) {
    const brannic::Device& before = existing->second.device;
    if (device.authorization() && !device.hasPassword() && before.hasPassword()) {
      device.setPassword(before.password());
    }
    // device was built with no client, so the one of the running share is carried over.
    device.setSharedWith(before.sharedWith());
    if (before.port() != device.port()) {
      // The new listener is made before the assignment releases the old one. If listenFor()
      // throws, the share keeps its old port and options, because the device is stored only after
      // this.
      existing->second.listener = listenFor(devname, device.port());
    }
    existing->second.device = device;
    return device;
  }
  // The listener comes first: when the port is refused, nothing is added to the map.
  Share share{device, listenFor(devname, device.port())};
  shares_.emplace(devname, std::move(share));
  return device;
}

std::unique_ptr<PortListener> ShareManager::listenFor(const std::string& devname,
                                                      unsigned short port) {
  for (const auto& [name, share] : shares_) {
    if (name != devname && share.device.port() == port) {
      // Names the share that holds the port, which the system's own error could not do.
      throw ShareError(portText(devname, port) + "it is used by the share of " + name);
    }
  }
  try {
    return listeners_.listen(port);
  } catch (const std::system_error& error) {
    throw ShareError(portText(devname, port) + error.code().message());
  }
}

brannic::Device ShareManager::unshare(const std::string& devname) {
  auto found = shares_.find(devname);
  if (found == shares_.end()) {
    throw ShareError("cannot unshare " + devname + ": it is not shared");
  }
  // Copied before erase(), which destroys the entry that found points to.
  brannic::Device device = found->second.device;
  shares_.erase(found);
  return device;
}

std::vector<brannic::Device> ShareManager::unshareAll() {
  std::vector<brannic::Device> devices = shares();
  shares_.clear();
  return devices;
}

void ShareManager::disconnectClient(const std::string& devname) {
  auto found = shares_.find(devname);
  if (found == shares_.end()) {
    throw ShareError("cannot disconnect the client of " + devname + ": it is not shared");
  }
  throw ShareError("no client is using " + found->second.device.asString(false));
}

std::vector<brannic::Device> ShareManager::shares() const {
  std::vector<brannic::Device> devices;
  devices.reserve(shares_.size());
  for (const auto& entry : shares_) devices.push_back(entry.second.device);
  return devices;
}

}  // namespace lumaportd
