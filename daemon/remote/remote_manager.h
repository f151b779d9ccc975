// The remote ports this machine knows, in the order they were added. A port's
// identity is its host and TCP port, and its bus id on a USB/IP server, which
// offers all its devices on one TCP port; stored devices never hold a password.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tandrel/device.h"

namespace lumaportd {

class RemoteManager {
 public:
  // Adds `device`, or replaces the settings of the port with its identity.
  // Returns the stored device.
  brannic::Device add(const brannic::Device& device);
  // Removes the port with the identity of `device`; returns it, if known.
  std::optional<brannic::Device> remove(const brannic::Device& device);
  void replaceAll(const std::vector<brannic::Device>& devices);

  const std::vector<brannic::Device>& ports() const { return ports_; }

 private:
  std::vector<brannic::Device>::iterator findSame(const brannic::Device& device);

  std::vector<brannic::Device> ports_;
};

// A text that names the identity of a remote port, for maps.
std::string remoteKey(const brannic::Device& device);
// Whether `a` and `b` are the same remote port: the same remoteKey().
bool sameRemotePort(const brannic::Device& a, const brannic::Device& b);

// A copy of `device` that shares no state with it and holds no password.
brannic::Device withoutPassword(const brannic::Device& device);

}  // namespace lumaportd
