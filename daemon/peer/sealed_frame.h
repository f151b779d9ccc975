// What sealing and opening a frame share: the length header, which is also
// the additional data, and the nonce, which is the frame's number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "peer/peer_protocol.h"

namespace lumaportd {

constexpr std::size_t kNonceSize = 12;
using FrameNonce = std::array<unsigned char, kNonceSize>;

// The numbers of one direction's frames, which are their nonces: four zero
// bytes and the number as 8 bytes, big-endian. After 2^64 - 1 there is none.
class FrameCounter {
 public:
  explicit FrameCounter(std::uint64_t next) : next_(next) {}

  bool exhausted() const { return exhausted_; }
  FrameNonce nonce() const;
  void advance();

 private:
  std::uint64_t next_;
  bool exhausted_ = false;
};

// `length` as kFrameHeaderSize bytes, big-endian.
std::string frameHeader(std::uint32_t length);
// The length a kFrameHeaderSize-byte header announces.
std::uint32_t frameLength(std::string_view header);

}  // namespace lumaportd
