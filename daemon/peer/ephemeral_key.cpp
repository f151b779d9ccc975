/*
 * Makes X25519 key pairs, either at random or determined by a seed.
 */
#include "peer/ephemeral_key.h"

#include <sodium.h>

#include "sodium_init.h"

namespace lumaportd {

static_assert(crypto_kx_PUBLICKEYBYTES == peer::kKeySize &&
              crypto_kx_SECRETKEYBYTES == peer::kKeySize &&
              crypto_kx_SEEDBYTES == peer::kKeySize);

EphemeralKey EphemeralKey::generate() {
  // The random pair needs libsodium's generator, so the library is started first; fromSeed draws
  // nothing random.
  initSodium();
  EphemeralKey key;
  crypto_kx_keypair(key.public_.data(), key.secret_.data());
  return key;
}

EphemeralKey EphemeralKey::fromSeed(const Seed& seed) {
  EphemeralKey key;
  crypto_kx_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
  return key;
}

}  // namespace lumaportd
