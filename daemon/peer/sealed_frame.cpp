/*
 * Writes frame numbers and lengths as big-endian bytes, and reads lengths back.
 */
#include "peer/sealed_frame.h"

#include <sodium.h>

#include <limits>

namespace lumaportd {

static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kNonceSize &&
              crypto_aead_chacha20poly1305_ietf_ABYTES == peer::kTagSize &&
              crypto_aead_chacha20poly1305_ietf_KEYBYTES == peer::kKeySize);

FrameNonce FrameCounter::nonce() const {
  FrameNonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Fills from the last byte backwards: number 258 sets byte 11 to 2 and byte 10 to 1, while
    // bytes 0 to 3 stay zero.
    nonce[kNonceSize - 1 - i] = static_cast<unsigned char>(next_ >> (8 * i));
  }
  return nonce;
}

void FrameCounter::advance() {
  // Stays at the maximum, since wrapping to 0 would repeat nonces; nonce() does not test for this,
  // so callers ask exhausted().
  if (next_ == std::numeric_limits<std::uint64_t>::max()) {
    exhausted_ = true;
  } else {
    ++next_;
  }
}

std::string frameHeader(std::uint32_t length) {
  std::string header(peer::kFrameHeaderSize, '\0');
  for (std::size_t i = 0; i < peer::kFrameHeaderSize; ++i) {
    header[peer::kFrameHeaderSize - 1 - i] = static_cast<char>(length >> (8 * i));
  }
  return header;
}

std::uint32_t frameLength(std::string_view header) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < peer::kFrameHeaderSize; ++i) {
    // Without the cast, a byte of 0x80 or more could sign-extend and overwrite the higher bits.
    length = (length << 8) | static_cast<unsigned char>(header[i]);
  }
  return length;
}

}  // namespace lumaportd
