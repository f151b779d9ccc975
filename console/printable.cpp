/*
 * Walks the text once, copying printable ASCII and whole UTF-8 sequences and escaping the rest
 * byte by byte.
 */
#include "printable.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at` that encodes a character
// other than a C1 control, or 0.
size_t printableSequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length;
  unsigned long code;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3f);
  }
  // Overlong forms, surrogates, code points past U+10FFFF and C1 controls.
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  // `least` is indexed by the length. The bytes e0 80 af decode to 0x2f, below the 0x800 a
  // three-byte form needs, and c2 9b decodes to 0x9b, a C1 control; both are refused.
  if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff ||
      code <= 0x9f)
    return 0;
  return length;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7f) {
      shown += text[at++];
      continue;
    }
    const size_t length = c >= 0x80 ? printableSequence(text, at) : 0;
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    // Backslash, 'x', two hex digits and the closing null.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
    // Only the one byte is passed, so the bytes after a broken lead are judged afresh.
    ++at;
  }
  return shown;
}
