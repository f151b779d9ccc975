// The state file: one JSON object with the settings, the shares and the
// remote ports, passwords only as hashes. Loading a corrupt file sets it
// aside as <file>.corrupt and gives the defaults, so that a bad file never
// stops the daemon.
#pragma once

#include <stdexcept>
#include <string>

#include "logger.h"
#include "state/daemon_state.h"

namespace lumaportd {

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StateStore {
 public:
  StateStore(std::string path, Logger& logger);

  // The saved state; the defaults when there is no file or it was corrupt.
  // Throws StateError when the file exists but cannot be read.
  DaemonState load();
  // Writes `state` atomically (see replaceFile). Throws StateError.
  void save(const DaemonState& state);
  // The file's text for `state`.
  std::string encode(const DaemonState& state) const;

  const std::string& path() const { return path_; }

 private:
  DaemonState decode(const std::string& text) const;
  // Whether a saved remote port can be used; logs why when it cannot, so
  // that one bad entry costs that entry alone.
  bool usable(const brannic::Device& remote) const;

  std::string path_;
  Logger& logger_;
};

}  // namespace lumaportd
