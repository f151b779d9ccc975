// The daemon's own stop, as a seam: the dispatcher asks for it on a stop
// request, tests see that it was asked.
#pragma once

namespace lumaportd {

class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // Saves the state, closes every listener and the control socket, and ends
  // the event loop. Called from within a request; returns before the loop ends.
  virtual void shutdown() = 0;
};

}  // namespace lumaportd
