// Public keys and signatures as the peer protocol carries them, and the
// fingerprint that names a server's key to a person.
#pragma once

#include <array>
#include <string>

#include "peer/peer_protocol.h"

namespace lumaportd {

using PublicKey = std::array<unsigned char, peer::kKeySize>;
using Signature = std::array<unsigned char, peer::kSignatureSize>;

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's 32 bytes.
std::string fingerprint(const PublicKey& key);

}  // namespace lumaportd
