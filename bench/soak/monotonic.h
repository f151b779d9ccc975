#pragma once
// Seconds on CLOCK_MONOTONIC, for the probes' pacing and bounds.
#include <time.h>

namespace soak {

inline double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace soak
