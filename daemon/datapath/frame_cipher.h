// One direction's ChaCha20-Poly1305 (IETF) key and frame counter. Frame n is
// sealed under the nonce 00 00 00 00 || n (64-bit little-endian), so no nonce
// repeats under a key and a dropped, replayed or reordered frame fails to open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datapath/relay_options.h"

namespace lumaportd {

class FrameCipher {
 public:
  explicit FrameCipher(const RelayKey& key);
  ~FrameCipher();
  FrameCipher(const FrameCipher&) = delete;
  FrameCipher& operator=(const FrameCipher&) = delete;

  // Encrypts `size` bytes of `plain` into `sealed` (which may be `plain`) and
  // appends the tag; the frame's `header` is authenticated along with them.
  void seal(const unsigned char* header, const unsigned char* plain, size_t size,
            unsigned char* sealed);
  // Checks and decrypts `size` bytes of `sealed` (ciphertext, then the tag,
  // so at least kTagBytes) into `plain` (which may be `sealed`). False when
  // they fail authentication.
  bool open(const unsigned char* header, const unsigned char* sealed, size_t size,
            unsigned char* plain);

 private:
  void nextNonce(unsigned char* nonce);

  RelayKey key_;
  std::uint64_t counter_ = 0;
};

}  // namespace lumaportd
