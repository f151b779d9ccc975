/*
 * Builds the two errors that tell a stranger to the protocol from a peer of another version, with
 * texts fit to show a person.
 */
#include "peer/peer_error.h"

#include <cstdio>

#include "peer/peer_protocol.h"

namespace lumaportd {

PeerError foreignPeer(const std::string& who, std::string_view firstBytes) {
  // substr takes what there is when fewer bytes came.
  const std::string_view kept = firstBytes.substr(0, peer::kMagicSize);
  std::string hex;
  for (const char byte : kept) {
    // A space, two digits and the NUL.
    char text[4];
    // Without the cast a negative char would be sign-extended: 0xFF would print as FFFFFFFF.
    std::snprintf(text, sizeof text, hex.empty() ? "%02X" : " %02X",
                  static_cast<unsigned char>(byte));
    hex += text;
  }
  return PeerError(PeerError::Reason::kForeign,
                   who + " does not speak the peer protocol: its first bytes are " + hex,
                   std::string(kept));
}

PeerError otherVersion(const std::string& who, std::uint8_t version) {
  return PeerError(PeerError::Reason::kVersion,
                   who + " speaks peer protocol version " + std::to_string(version) +
                       ", this daemon speaks " + std::to_string(peer::kVersion));
}

}  // namespace lumaportd
