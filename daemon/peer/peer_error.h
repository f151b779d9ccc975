// Why a conversation with another daemon has to end. The text says what failed
// and why; the reason tells a peer of another kind or version from a cheat.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace lumaportd {

class PeerError : public std::runtime_error {
 public:
  enum class Reason {
    kForeign,    // the peer's first bytes are not the magic; received() holds them
    kVersion,    // the peer speaks another protocol version
    kHandshake,  // a bad signature or an unusable key in a hello
    kFrame,      // a sealed frame of bad length, not authentic, or past the last nonce
  };

  PeerError(Reason reason, const std::string& text, std::string received = "")
      : std::runtime_error(text), reason_(reason), received_(std::move(received)) {}

  Reason reason() const { return reason_; }
  const std::string& received() const { return received_; }

 private:
  Reason reason_;
  std::string received_;
};

// "<who> does not speak the peer protocol: its first bytes are 47 45 54 20",
// keeping those first kMagicSize bytes in received().
PeerError foreignPeer(const std::string& who, std::string_view firstBytes);
// "<who> speaks peer protocol version 2, this daemon speaks 1".
PeerError otherVersion(const std::string& who, std::uint8_t version);

}  // namespace lumaportd
