// What the daemon keeps across restarts: its settings, its shares (with the
// password only as a hash) and the remote ports it knows.
#pragma once

#include <string>
#include <vector>

#include "logger.h"
#include "tandrel/device.h"

namespace lumaportd {

struct SavedShare {
  brannic::Device device;    // never holds a password
  std::string passwordHash;  // see password_hash.h; empty when there is none
};

struct DaemonState {
  int loglevel = Logger::kDefaultLevel;
  bool compressionRatio = false;  // true: best ratio, false: best speed
  std::vector<SavedShare> shares;
  std::vector<brannic::Device> remotes;
};

}  // namespace lumaportd
