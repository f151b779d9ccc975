// The importing side's half of the key exchange: its hello, the checks of the
// server's answer, and the session keys. Before it sends its first sealed
// frame the caller checks the server's key against its pin (KnownServers).
#pragma once

#include <string>
#include <string_view>

#include "peer/ephemeral_key.h"
#include "peer/public_key.h"
#include "peer/session_keys.h"

namespace lumaportd {

class ClientHandshake {
 public:
  struct Established {
    SessionKeys keys;
    PublicKey serverKey;  // the server's long-term key, proven by its signature
  };

  // `host` names the server in error texts.
  explicit ClientHandshake(std::string host, EphemeralKey ephemeral = EphemeralKey::generate());

  // The ClientHello, kClientHelloSize bytes, to send first.
  std::string hello() const;
  // The first kHelloPrefixSize bytes of the answer, which say whether the
  // rest is worth reading. Throws PeerError: kForeign, with the first
  // kMagicSize bytes in received(), or kVersion.
  void checkPrefix(std::string_view prefix) const;
  // The whole ServerHello, kServerHelloSize bytes. Throws PeerError: kForeign
  // and kVersion as checkPrefix, kHandshake for a signature that does not
  // verify or a key exchange key no secret can be agreed with.
  Established finish(std::string_view serverHello) const;

 private:
  std::string host_;
  EphemeralKey ephemeral_;
};

}  // namespace lumaportd
