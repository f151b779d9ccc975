// The daemon's own stop and reload, as a seam: the dispatcher asks for them
// on a request, tests see that they were asked.
#pragma once

namespace lumaportd {

class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // Saves the state, closes every listener and the control socket, and ends
  // the event loop. Called from within a request; returns before the loop ends.
  virtual void shutdown() = 0;
  // Reads the devices, the share rules and the state file again and applies
  // them. Throws StateError, with the state unchanged, when the file cannot
  // be read.
  virtual void reload() = 0;
};

}  // namespace lumaportd
