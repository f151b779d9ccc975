/*
 * Seals and opens relay frames with ChaCha20-Poly1305, taking each nonce from a counter that both
 * operations advance. An object therefore serves one direction, and the peer's object must process
 * the same frames in the same order, starting from zero.
 */
#include "datapath/frame_cipher.h"

#include <sodium.h>

#include "datapath/relay_format.h"
#include "sodium_init.h"

namespace lumaportd {

namespace rf = relay_format;

static_assert(rf::kTagBytes == crypto_aead_chacha20poly1305_IETF_ABYTES);
static_assert(sizeof(RelayKey) == crypto_aead_chacha20poly1305_IETF_KEYBYTES);

FrameCipher::FrameCipher(const RelayKey& key) : key_(key) {
  initSodium();
}

FrameCipher::~FrameCipher() { sodium_memzero(key_.data(), key_.size()); }

void FrameCipher::seal(const unsigned char* header, const unsigned char* plain, size_t size,
                       unsigned char* sealed) {
  unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  nextNonce(nonce);
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, sealed + size, nullptr, plain, size,
                                                     header, rf::kHeaderBytes, nullptr, nonce,
                                                     key_.data());
}

bool FrameCipher::open(const unsigned char* header, const unsigned char* sealed, size_t size,
                       unsigned char* plain) {
  unsigned char nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  // The counter advances even when authentication then fails, so the same frame cannot be tried
  // again.
  nextNonce(nonce);
  // The tag is the last 16 bytes: a size of 116 means 100 bytes of ciphertext.
  const size_t length = size - rf::kTagBytes;
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(
             plain, nullptr, sealed, length, sealed + length, header, rf::kHeaderBytes, nonce,
             key_.data()) == 0;
}

void FrameCipher::nextNonce(unsigned char* nonce) {
  static_assert(crypto_aead_chacha20poly1305_IETF_NPUBBYTES == 12);
  nonce[0] = nonce[1] = nonce[2] = nonce[3] = 0;
  // Counter 258 (0x0102) puts 02 in nonce[4] and 01 in nonce[5].
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter_ >> (8 * i));
  ++counter_;
}

}  // namespace lumaportd
