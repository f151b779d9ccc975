/*
 * Builds and checks the signature with which a client shows that it holds its host key. make() and
 * verifies() both pass the transcript through signedBytes(), so they agree only when both sides
 * hand in the same bytes.
 */
#include "peer/key_proof.h"

#include <sodium.h>

#include <string>

#include "peer/peer_protocol.h"

namespace lumaportd {

namespace {

// sizeof counts the closing NUL of the context literal, hence the minus one; signedBytes() copies
// by these sizes.
static_assert(sizeof peer::kKeyProofContext - 1 == peer::kKeyProofContextSize &&
              crypto_hash_sha256_BYTES == peer::kTranscriptHashSize);

// The context, then the SHA-256 of the transcript: 64 bytes.
std::string signedBytes(std::string_view transcript) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(transcript.data()),
                     transcript.size());
  // Hashing first fixes the length at 32 + 32 bytes however long the transcript is.
  std::string bytes(peer::kKeyProofContext, peer::kKeyProofContextSize);
  bytes.append(reinterpret_cast<const char*>(digest), sizeof digest);
  return bytes;
}

}  // namespace

KeyProof KeyProof::make(const HostKey& key, std::string_view transcript) {
  return KeyProof(key.publicKey(), key.sign(signedBytes(transcript)));
}

KeyProof::KeyProof(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature) {}

bool KeyProof::verifies(std::string_view transcript) const {
  const std::string message = signedBytes(transcript);
  // libsodium returns 0 for a valid signature and -1 otherwise.
  return crypto_sign_verify_detached(signature_.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key_.data()) == 0;
}

}  // namespace lumaportd
