#pragma once
// A small pseudo-random source whose every draw follows from its seed alone,
// the same on every machine and library (the standard distributions are not),
// so that a soak run's seed replays its faults exactly.
#include <cstdint>

namespace soak {

class SoakRandom {
 public:
  explicit SoakRandom(std::uint64_t seed);

  std::uint64_t next();
  // A number in [low, high]; high >= low.
  std::uint64_t between(std::uint64_t low, std::uint64_t high);

 private:
  std::uint64_t state_;
};

}  // namespace soak
