/*
 * Hashes a public key with SHA-256 and returns the digest as prefixed base64 text.
 */
#include "peer/public_key.h"

#include <sodium.h>

namespace lumaportd {

std::string fingerprint(const PublicKey& key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.data(), key.size());
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // ENCODED_LEN counts the terminating NUL: 32 digest bytes give 43 characters, so 44 bytes.
  char text[sodium_base64_ENCODED_LEN(sizeof digest, kVariant)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, kVariant);
  return std::string("SHA256:") + text;
}

}  // namespace lumaportd
