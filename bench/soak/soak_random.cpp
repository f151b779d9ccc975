#include "soak_random.h"

namespace soak {

SoakRandom::SoakRandom(std::uint64_t seed) : state_(seed) {}

// splitmix64: every seed, 0 included, gives a full-period stream.
std::uint64_t SoakRandom::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t SoakRandom::between(std::uint64_t low, std::uint64_t high) {
  const std::uint64_t span = high - low + 1;
  return span == 0 ? next() : low + next() % span;
}

}  // namespace soak
