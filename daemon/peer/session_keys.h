// The two keys of one connection, one per direction, agreed by the ephemeral
// key exchange: the key one side sends with is the key the other receives with.
#pragma once

#include <optional>

#include "peer/ephemeral_key.h"
#include "peer/public_key.h"
#include "peer/secret.h"

namespace lumaportd {

struct SessionKeys {
  Secret<peer::kKeySize> receive;
  Secret<peer::kKeySize> send;
};

// crypto_kx_client_session_keys and crypto_kx_server_session_keys. Nothing
// when the other side's key is one no shared secret can come from (a point
// of small order, which would give a key an eavesdropper knows).
std::optional<SessionKeys> clientSessionKeys(const EphemeralKey& client,
                                             const PublicKey& server);
std::optional<SessionKeys> serverSessionKeys(const EphemeralKey& server,
                                             const PublicKey& client);

}  // namespace lumaportd
