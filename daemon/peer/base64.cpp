/*
 * Turns binary keys into base64 text and back through libsodium, using one variant for both
 * directions.
 */
#include "peer/base64.h"

#include <sodium.h>

#include <vector>

namespace lumaportd {

std::string toBase64(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::vector<char> text(sodium_base64_ENCODED_LEN(size, kVariant));
  sodium_bin2base64(text.data(), text.size(), bytes, size, kVariant);
  return text.data();
}

bool fromBase64(const std::string& text, unsigned char* out, std::size_t size) {
  std::size_t decoded = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a stray character without failing, so the end must be
  // compared too.
  return sodium_base642bin(out, size, text.data(), text.size(), nullptr, &decoded, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         end == text.data() + text.size() && decoded == size;
}

}  // namespace lumaportd
