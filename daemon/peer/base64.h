// Keys as text in the daemon's files: standard base64 with padding.
#pragma once

#include <cstddef>
#include <string>

namespace lumaportd {

std::string toBase64(const unsigned char* bytes, std::size_t size);
// Decodes `text` into exactly `size` bytes at `out`; false when it is not
// base64 (white space included) or not of that length, `out` then undefined.
bool fromBase64(const std::string& text, unsigned char* out, std::size_t size);

}  // namespace lumaportd
