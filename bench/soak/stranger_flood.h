#pragma once
// A stranger on the network against the share ports: for a while it keeps
// opening connections from its own address, sends each a burst of random
// bytes (sometimes nothing at all, holding the connection silent), and
// closes them again, many at once.
#include <string>
#include <vector>

namespace soak {

struct FloodRequest {
  std::string source;  // the stranger's own address
  std::string host;
  std::vector<int> ports;
  double seconds;
  unsigned long long seed;
};

int runStrangerFlood(const FloodRequest& request);

}  // namespace soak
