/*
 * Builds each frame as a clear length header followed by the ciphertext and its tag. The counter
 * that supplies the nonce moves on once per frame, in step with the receiver's.
 */
#include "peer/frame_sealer.h"

#include <sodium.h>

#include <stdexcept>

#include "peer/peer_error.h"

namespace lumaportd {

FrameSealer::FrameSealer(const Secret<peer::kKeySize>& key, std::uint64_t counter)
    : key_(key), counter_(counter) {}

std::string FrameSealer::seal(std::string_view plaintext) {
  if (plaintext.size() > peer::kMaxPlaintext) {
    throw std::length_error("a message of " + std::to_string(plaintext.size()) +
                            " bytes is more than a sealed frame holds (" +
                            std::to_string(peer::kMaxPlaintext) + ")");
  }
  // Stops before a nonce could repeat, since two messages under one key and nonce would expose
  // both.
  if (counter_.exhausted()) {
    throw PeerError(PeerError::Reason::kFrame,
                    "every nonce of this connection is used: it cannot seal another frame");
  }
  // The length covers the tag but not the header: 100 bytes of plaintext announce 100 + kTagSize.
  const std::string header =
      frameHeader(static_cast<std::uint32_t>(plaintext.size() + peer::kTagSize));
  std::string frame = header;
  frame.resize(header.size() + plaintext.size() + peer::kTagSize);
  const FrameNonce nonce = counter_.nonce();
  crypto_aead_chacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(frame.data() + header.size()), nullptr,
      reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(header.data()), header.size(), nullptr,
      nonce.data(), key_.data());
  counter_.advance();
  return frame;
}

}  // namespace lumaportd
