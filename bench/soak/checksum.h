#pragma once
// FNV-1a over bytes: the checksum every soak record and disk block carries.
#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

std::uint64_t checksum(const void* data, std::size_t size);
inline std::uint64_t checksum(const std::string& text) {
  return checksum(text.data(), text.size());
}

}  // namespace soak
