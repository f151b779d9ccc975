/*
 * Runs the client's side of the key exchange from one ephemeral key pair. The caller sends
 * hello(), may check the first bytes of the answer with checkPrefix(), then passes the whole
 * answer to finish(), which verifies the signature before it derives any session keys.
 */
#include "peer/client_handshake.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "peer/peer_error.h"
#include "peer/peer_hello.h"

namespace lumaportd {

ClientHandshake::ClientHandshake(std::string host, EphemeralKey ephemeral)
    : host_(std::move(host)), ephemeral_(std::move(ephemeral)) {}

std::string ClientHandshake::hello() const {
  return encodeClientHello({peer::kVersion, ephemeral_.publicKey()});
}

void ClientHandshake::checkPrefix(std::string_view prefix) const {
  if (prefix.size() != peer::kHelloPrefixSize) {
    throw std::invalid_argument("checkPrefix takes exactly the first " +
                                std::to_string(peer::kHelloPrefixSize) + " bytes");
  }
  if (!hasMagic(prefix)) throw foreignPeer(host_, prefix);
  // The cast keeps a byte of 128 or more from turning negative where char is signed.
  const auto version = static_cast<std::uint8_t>(prefix[peer::kMagicSize]);
  if (version != peer::kVersion) throw otherVersion(host_, version);
}

ClientHandshake::Established ClientHandshake::finish(std::string_view serverHello) const {
  const std::optional<ServerHello> hello = decodeServerHello(serverHello);  // checks the size
  // This throws for wrong magic or another version before the optional is dereferenced below.
  checkPrefix(serverHello.substr(0, peer::kHelloPrefixSize));
  if (!verifyServerHello(*hello, ephemeral_.publicKey())) {
    throw PeerError(PeerError::Reason::kHandshake,
                    host_ + " sent a ServerHello whose signature does not verify");
  }
  std::optional<SessionKeys> keys = clientSessionKeys(ephemeral_, hello->ephemeral);
  if (!keys) {
    throw PeerError(PeerError::Reason::kHandshake,
                    host_ + " sent a key exchange key that no secret can be agreed with");
  }
  return {std::move(*keys), hello->hostKey};
}

}  // namespace lumaportd
