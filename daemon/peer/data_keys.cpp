/*
 * Derives the data path's keys from the session keys, treating send and receive alike, so that one
 * side's send keys equal the other's receive keys when their session keys match.
 */
#include "peer/data_keys.h"

#include <sodium.h>

#include <cstring>

namespace lumaportd {

namespace {

// The literal's closing NUL is not part of the context.
static_assert(sizeof peer::kDataKeyContext - 1 == crypto_kdf_CONTEXTBYTES &&
              crypto_kdf_KEYBYTES == peer::kKeySize);

template <std::size_t N>
Secret<N> subkey(const Secret<peer::kKeySize>& master, std::uint64_t id) {
  static_assert(N >= crypto_kdf_BYTES_MIN && N <= crypto_kdf_BYTES_MAX);
  Secret<N> key;
  crypto_kdf_derive_from_key(key.data(), N, id, peer::kDataKeyContext, master.data());
  return key;
}

DirectionKeys direction(const Secret<peer::kKeySize>& master) {
  DirectionKeys keys;
  keys.tlsKey = subkey<16>(master, peer::kTlsKeyId);
  // crypto_kdf makes no subkey under 16 bytes, so salt and IV share one; its last 4 bytes stay
  // unused.
  const Secret<16> nonce = subkey<16>(master, peer::kTlsNonceId);
  std::memcpy(keys.tlsSalt.data(), nonce.data(), keys.tlsSalt.size());
  std::memcpy(keys.tlsIv.data(), nonce.data() + keys.tlsSalt.size(), keys.tlsIv.size());
  keys.relayKey = subkey<32>(master, peer::kRelayKeyId);
  return keys;
}

}  // namespace

DataKeys deriveDataKeys(const SessionKeys& session) {
  return {direction(session.send), direction(session.receive)};
}

}  // namespace lumaportd
