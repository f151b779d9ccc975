/*
 * Expands one starting byte into a seed of consecutive bytes for each fixed key, and converts
 * between raw bytes and lowercase hex so that tests can compare results with the header's
 * constants.
 */
#include "peer_vectors.h"

#include <stdexcept>

namespace lumaportd::test {

namespace {

template <typename Seed>
Seed countingSeed(unsigned char first) {
  Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed.data()[i] = first + i;
  return seed;
}

}  // namespace

EphemeralKey clientEphemeral() {
  return EphemeralKey::fromSeed(countingSeed<EphemeralKey::Seed>(0x00));
}

EphemeralKey serverEphemeral() {
  return EphemeralKey::fromSeed(countingSeed<EphemeralKey::Seed>(0x20));
}

HostKey vectorHostKey() { return HostKey(countingSeed<HostKey::Seed>(0x40)); }

HostKey vectorClientHostKey() { return HostKey(countingSeed<HostKey::Seed>(0x60)); }

std::string fromHex(std::string_view hex) {
  // An odd count would leave a last group of one digit, which stoi would accept as a whole byte.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0x4c gives "4c".
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xF]);
  }
  return hex;
}

}  // namespace lumaportd::test
