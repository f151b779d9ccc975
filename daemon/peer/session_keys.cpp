/*
 * Computes a connection's two directional keys from one side's ephemeral key pair and the other
 * side's public key.
 */
#include "peer/session_keys.h"

#include <sodium.h>

namespace lumaportd {

static_assert(crypto_kx_SESSIONKEYBYTES == peer::kKeySize);

std::optional<SessionKeys> clientSessionKeys(const EphemeralKey& client,
                                             const PublicKey& server) {
  SessionKeys keys;
  // The receive key is the first output and the send key the second; swapping them on one side
  // would leave the two ends with mismatched directions.
  if (crypto_kx_client_session_keys(keys.receive.data(), keys.send.data(),
                                    client.publicKey().data(), client.secretKey().data(),
                                    server.data()) != 0) {
    return std::nullopt;
  }
  return keys;
}

std::optional<SessionKeys> serverSessionKeys(const EphemeralKey& server,
                                             const PublicKey& client) {
  SessionKeys keys;
  // The server call hands out the same two keys the other way round.
  if (crypto_kx_server_session_keys(keys.receive.data(), keys.send.data(),
                                    server.publicKey().data(), server.secretKey().data(),
                                    client.data()) != 0) {
    return std::nullopt;
  }
  return keys;
}

}  // namespace lumaportd
