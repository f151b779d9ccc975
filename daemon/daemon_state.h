// What the daemon keeps across restarts: its settings and the remote ports it
// knows. Shares join it when they are restored on start.
#pragma once

#include <vector>

#include "logger.h"
#include "tandrel/device.h"

namespace lumaportd {

struct DaemonState {
  int loglevel = Logger::kDefaultLevel;
  bool compressionRatio = false;  // true: best ratio, false: best speed
  std::vector<brannic::Device> remotes;
};

}  // namespace lumaportd
