#include "peer/server_handshake.h"

#include <utility>

#include "peer/peer_error.h"
#include "peer/peer_hello.h"

namespace lumaportd {

ServerHandshake::ServerHandshake(const HostKey& hostKey, std::string peer,
                                 EphemeralKey ephemeral)
    : hostKey_(hostKey), peer_(std::move(peer)), ephemeral_(std::move(ephemeral)) {}

ServerHandshake::Answer ServerHandshake::answer(std::string_view clientHello) const {
  const std::optional<ClientHello> hello = decodeClientHello(clientHello);
  if (!hello) throw foreignPeer(peer_, clientHello);
  Answer answer;
  // A client of another version learns this one from the hello, so that it
  // can say which versions disagree instead of seeing a closed connection.
  answer.hello = encodeServerHello(
      signServerHello(hostKey_, hello->ephemeral, ephemeral_.publicKey()));
  if (hello->version != peer::kVersion) {
    answer.refusal = otherVersion(peer_, hello->version).what();
    return answer;
  }
  answer.keys = serverSessionKeys(ephemeral_, hello->ephemeral);
  if (!answer.keys) {
    throw PeerError(PeerError::Reason::kHandshake,
                    peer_ + " sent a key exchange key that no secret can be agreed with");
  }
  return answer;
}

}  // namespace lumaportd
