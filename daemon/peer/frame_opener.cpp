/*
 * Opens sealed frames in order, with bodySize() and open() called in turn for each one. The header
 * kept by the first call is authenticated by the second, and the nonce comes from a local counter
 * instead of the frame, so a frame out of its place fails to open.
 */
#include "peer/frame_opener.h"

#include <sodium.h>

#include <stdexcept>

#include "peer/peer_error.h"

namespace lumaportd {

FrameOpener::FrameOpener(const Secret<peer::kKeySize>& key, std::uint64_t counter)
    : key_(key), counter_(counter) {}

std::size_t FrameOpener::bodySize(std::string_view header) {
  if (header.size() != peer::kFrameHeaderSize) {
    throw std::invalid_argument("a frame header is exactly " +
                                std::to_string(peer::kFrameHeaderSize) + " bytes");
  }
  // A sender that keeps to the protocol never passes the last nonce, so a
  // frame beyond it can only be a replay of one with a nonce used before.
  if (counter_.exhausted()) {
    throw PeerError(PeerError::Reason::kFrame,
                    "the peer sent a frame after the last nonce of this connection");
  }
  const std::uint32_t length = frameLength(header);
  if (length < peer::kTagSize || length > peer::kMaxSealed) {
    throw PeerError(PeerError::Reason::kFrame,
                    "the peer sent a frame of " + std::to_string(length) +
                        " bytes; a sealed frame holds " + std::to_string(peer::kTagSize) +
                        " to " + std::to_string(peer::kMaxSealed));
  }
  // Kept only once the length has passed its checks, so open() can rely on it.
  header_ = header;
  return length;
}

std::string FrameOpener::open(std::string_view body) {
  if (header_.empty() || body.size() != frameLength(header_)) {
    throw std::logic_error("open takes exactly the body that bodySize announced");
  }
  // The length is at least kTagSize, so this subtraction cannot wrap.
  std::string plaintext(body.size() - peer::kTagSize, '\0');
  const FrameNonce nonce = counter_.nonce();
  const int status = crypto_aead_chacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plaintext.data()), nullptr, nullptr,
      reinterpret_cast<const unsigned char*>(body.data()), body.size(),
      reinterpret_cast<const unsigned char*>(header_.data()), header_.size(), nonce.data(),
      key_.data());
  // Cleared on failure as well, so another open() without a new header throws.
  header_.clear();
  if (status != 0) {
    throw PeerError(PeerError::Reason::kFrame,
                    "the peer sent a frame that does not authenticate "
                    "(damaged, forged, replayed or out of order)");
  }
  // Only a frame that authenticated uses up its number.
  counter_.advance();
  return plaintext;
}

}  // namespace lumaportd
