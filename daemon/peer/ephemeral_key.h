// The X25519 key pair of one handshake (libsodium's crypto_kx). A fresh one
// per connection: a stolen host key then opens no session recorded before.
#pragma once

#include "peer/public_key.h"
#include "peer/secret.h"

namespace lumaportd {

class EphemeralKey {
 public:
  using Seed = Secret<peer::kKeySize>;

  // A new random pair. Throws std::runtime_error when libsodium cannot start.
  static EphemeralKey generate();
  // The pair that `seed` determines, for reproducible test vectors.
  static EphemeralKey fromSeed(const Seed& seed);

  const PublicKey& publicKey() const { return public_; }
  const Secret<peer::kKeySize>& secretKey() const { return secret_; }

 private:
  EphemeralKey() = default;

  PublicKey public_{};
  Secret<peer::kKeySize> secret_;
};

}  // namespace lumaportd
