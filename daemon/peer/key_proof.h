// A client's proof that it holds its host key, good for one connection only:
// the key's Ed25519 signature over a context and the SHA-256 of that
// connection's two hellos. Each hello carries a fresh key exchange key, so a
// proof copied from one connection verifies on no other; the ServerHello
// carries the server's host key, so a proof names its server too.
#pragma once

#include <string_view>

#include "peer/host_key.h"
#include "peer/public_key.h"

namespace lumaportd {

class KeyProof {
 public:
  // `transcript` is the connection's ClientHello followed by its ServerHello,
  // byte for byte as sent.
  static KeyProof make(const HostKey& key, std::string_view transcript);

  KeyProof(const PublicKey& key, const Signature& signature);

  // Whether the signature is the key's, over this `transcript`.
  bool verifies(std::string_view transcript) const;

  const PublicKey& key() const { return key_; }
  const Signature& signature() const { return signature_; }

 private:
  PublicKey key_;
  Signature signature_;
};

}  // namespace lumaportd
