/*
 * Keeps the list of remote ports, with at most one entry for each identity. Adding, removing and
 * replacing all find an entry through remoteKey(), so a change to that text changes what counts as
 * the same port.
 */
#include "remote/remote_manager.h"

#include "wire/device_json.h"

namespace lumaportd {

brannic::Device withoutPassword(const brannic::Device& device) {
  // The trip through JSON builds a new device from plain values, which is what separates it from
  // the original.
  return wire::deviceFromJson(wire::deviceToJson(device, false));
}

std::string remoteKey(const brannic::Device& device) {
  std::string key = device.host() + "\n" + std::to_string(device.port());
  // Host "pc", TCP port 3240 and bus id "1-2" give the lines "pc", "3240", "usbip" and "1-2";
  // without the bus id, all devices of that server would be one port.
  if (device.usbip()) key += "\nusbip\n" + device.usbport();
  return key;
}

bool sameRemotePort(const brannic::Device& a, const brannic::Device& b) {
  return remoteKey(a) == remoteKey(b);
}

brannic::Device RemoteManager::add(const brannic::Device& device) {
  brannic::Device stored = withoutPassword(device);
  auto same = findSame(stored);
  // A known port is overwritten in place and so keeps its position in the list.
  if (same != ports_.end()) {
    *same = stored;
  } else {
    ports_.push_back(stored);
  }
  return stored;
}

std::optional<brannic::Device> RemoteManager::remove(const brannic::Device& device) {
  auto same = findSame(device);
  if (same == ports_.end()) return std::nullopt;
  // Copied first, because erasing invalidates the iterator.
  brannic::Device removed = *same;
  ports_.erase(same);
  return removed;
}

void RemoteManager::replaceAll(const std::vector<brannic::Device>& devices) {
  ports_.clear();
  // Going through add() strips passwords and merges duplicates: the last one's settings win, at
  // the first one's position.
  for (const brannic::Device& device : devices) add(device);
}

std::vector<brannic::Device>::iterator RemoteManager::findSame(
    const brannic::Device& device) {
  for (auto it = ports_.begin(); it != ports_.end(); ++it) {
    if (sameRemotePort(*it, device)) return it;
  }
  return ports_.end();
}

}  // namespace lumaportd
