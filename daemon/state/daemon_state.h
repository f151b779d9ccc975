// What the daemon keeps across restarts: its settings, its shares (with the
// password only as a hash) and the remote ports it knows.
#pragma once

#include <string>
#include <vector>

#include "logger.h"
#include "peer/public_key.h"
#include "tandrel/device.h"

namespace lumaportd {

struct SavedShare {
  brannic::Device device;    // never holds a password
  std::string passwordHash;  // see password_hash.h; empty when there is none
  // The host keys of clients that proved the password, oldest first: they
  // attach by key. Forgotten with the password.
  std::vector<PublicKey> allowedKeys = {};
};

// A remote port connected with reconnect, connected again after a restart.
// Until its server remembers this daemon's key, its password has to be sent
// as it is, so it is kept as it is, in the state file that only root can
// read; from then on the key alone is proof enough and no password is kept.
struct SavedConnection {
  brannic::Device device;  // never holds a password
  std::string password;    // empty when byKey
  bool byKey = false;
};

struct DaemonState {
  int loglevel = Logger::kDefaultLevel;
  bool compressionRatio = false;  // true: best ratio, false: best speed
  std::vector<SavedShare> shares;
  std::vector<brannic::Device> remotes;
  std::vector<SavedConnection> connections;
};

}  // namespace lumaportd
