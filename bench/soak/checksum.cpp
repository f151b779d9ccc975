/*
 * Folds the bytes one by one into a 64-bit hash; no bytes give the starting constant.
 */
#include "checksum.h"

namespace soak {

std::uint64_t checksum(const void* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* byte = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ byte[i]) * 0x100000001b3ULL;
  return hash;
}

}  // namespace soak
