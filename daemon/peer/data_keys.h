// The keys of the data path, which takes the socket over after "attached":
// the kernel's TLS (AES-128-GCM) where it carries USB/IP, else a user-space
// ChaCha20-Poly1305 relay. Derived from each direction's session key, so they
// are fresh per connection; record sequence numbers start at 0.
#pragma once

#include "peer/secret.h"
#include "peer/session_keys.h"

namespace lumaportd {

// The keys of one direction: what the sender seals with, the receiver opens with.
struct DirectionKeys {
  Secret<16> tlsKey;    // AES-128-GCM key (tls12_crypto_info_aes_gcm_128.key)
  Secret<4> tlsSalt;    // its .salt
  Secret<8> tlsIv;      // its .iv
  Secret<32> relayKey;  // ChaCha20-Poly1305 key of the relay
};

struct DataKeys {
  DirectionKeys send;
  DirectionKeys receive;
};

// crypto_kdf_derive_from_key with context "LMPTdata" from session.send and
// session.receive: subkey 1 the TLS key, subkey 2 salt and IV (its first 4
// and next 8 of 16 bytes), subkey 3 the relay key.
DataKeys deriveDataKeys(const SessionKeys& session);

}  // namespace lumaportd
