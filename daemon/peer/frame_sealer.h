// Seals one direction's messages into frames: ChaCha20-Poly1305 with that
// direction's session key, the frame's number as nonce and its length header
// as additional data, so that no frame can be altered, replayed or reordered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "peer/sealed_frame.h"
#include "peer/secret.h"

namespace lumaportd {

class FrameSealer {
 public:
  // `counter` is the number of the next frame: 0 on a new connection.
  explicit FrameSealer(const Secret<peer::kKeySize>& key, std::uint64_t counter = 0);

  // The whole frame for `plaintext`: header and ciphertext with its tag.
  // Throws std::length_error above kMaxPlaintext bytes, and PeerError
  // (kFrame) once every nonce is used: the connection must then end.
  std::string seal(std::string_view plaintext);

 private:
  Secret<peer::kKeySize> key_;
  FrameCounter counter_;
};

}  // namespace lumaportd
