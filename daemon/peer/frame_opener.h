// Opens one direction's frames in two steps that match exact-length reads:
// the header says how many bytes to read next, then those bytes are opened.
// It never needs a byte past the current frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "peer/sealed_frame.h"
#include "peer/secret.h"

namespace lumaportd {

class FrameOpener {
 public:
  // `counter` is the number of the next frame: 0 on a new connection.
  explicit FrameOpener(const Secret<peer::kKeySize>& key, std::uint64_t counter = 0);

  // The kFrameHeaderSize bytes that begin the next frame. Returns how many
  // bytes follow them. Throws PeerError (kFrame) for a length below kTagSize
  // or above kMaxSealed, and once every nonce has been used.
  std::size_t bodySize(std::string_view header);
  // Exactly the bytes bodySize announced: returns the plaintext. Throws
  // PeerError (kFrame) when they do not authenticate. After an error the
  // connection must end: the stream has lost its framing or was tampered with.
  std::string open(std::string_view body);

 private:
  Secret<peer::kKeySize> key_;
  FrameCounter counter_;
  std::string header_;  // of the frame whose body comes next; empty when none
};

}  // namespace lumaportd
