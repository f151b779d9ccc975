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

// A remote port connected with reconnect, connected again after a restart.
// Its password has to be sent to the server as it is, so it is kept as it
// is, in the state file that only root can read.
struct SavedConnection {
  brannic::Device device;  // never holds a password
  std::string password;
};

struct DaemonState {
  int loglevel = Logger::kDefaultLevel;
  bool compressionRatio = false;  // true: best ratio, false: best speed
  std::vector<SavedShare> shares;
  std::vector<brannic::Device> remotes;
  std::vector<SavedConnection> connections;
};

}  // namespace lumaportd
