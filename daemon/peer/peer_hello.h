// The two cleartext hellos that open every connection, byte for byte, with the
// server's signature over both ephemeral keys. Decoders take exactly the
// hello's size, so that a reader reads that many bytes and never more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peer/host_key.h"
#include "peer/public_key.h"

namespace lumaportd {

struct ClientHello {
  std::uint8_t version = peer::kVersion;
  PublicKey ephemeral{};
};

struct ServerHello {
  std::uint8_t version = peer::kVersion;
  PublicKey ephemeral{};
  PublicKey hostKey{};
  Signature signature{};
};

// Whether `bytes` begins with the magic (it needs kMagicSize bytes or more).
bool hasMagic(std::string_view bytes);

std::string encodeClientHello(const ClientHello& hello);
// Nothing when the bytes do not begin with the magic. Throws
// std::invalid_argument unless given exactly kClientHelloSize bytes.
std::optional<ClientHello> decodeClientHello(std::string_view bytes);

// A hello of `version` signed with `hostKey` for the two ephemeral keys.
ServerHello signServerHello(const HostKey& hostKey, const PublicKey& clientEphemeral,
                            const PublicKey& serverEphemeral,
                            std::uint8_t version = peer::kVersion);
// Whether the signature is the host key's over `clientEphemeral` and the
// hello's ephemeral key.
bool verifyServerHello(const ServerHello& hello, const PublicKey& clientEphemeral);
std::string encodeServerHello(const ServerHello& hello);
// Nothing when the bytes do not begin with the magic. Throws
// std::invalid_argument unless given exactly kServerHelloSize bytes.
std::optional<ServerHello> decodeServerHello(std::string_view bytes);

}  // namespace lumaportd
