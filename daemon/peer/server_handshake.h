// The sharing side's half of the key exchange: answers the ClientHello with a
// ServerHello signed by the host key, and derives the session keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "peer/ephemeral_key.h"
#include "peer/host_key.h"
#include "peer/session_keys.h"

namespace lumaportd {

class ServerHandshake {
 public:
  struct Answer {
    std::string hello;                // the ServerHello, to send in every case
    std::optional<SessionKeys> keys;  // nothing when the client speaks another version
    std::string refusal;              // then why, for the log; close after the hello
  };

  // `hostKey` must outlive the handshake. `peer` names the client in error
  // texts, for example "client 192.0.2.9".
  ServerHandshake(const HostKey& hostKey, std::string peer,
                  EphemeralKey ephemeral = EphemeralKey::generate());

  // The kClientHelloSize bytes the client sent first. Throws PeerError:
  // kForeign (close without answering) or kHandshake for a key exchange key
  // no secret can be agreed with (likewise).
  Answer answer(std::string_view clientHello) const;

 private:
  const HostKey& hostKey_;
  std::string peer_;
  EphemeralKey ephemeral_;
};

}  // namespace lumaportd
