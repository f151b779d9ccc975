// The relay's frames on the network, described byte by byte in
// doc/data_relay.md: a 4-byte header (type, 24-bit length), then the payload,
// sealed with ChaCha20-Poly1305 when the session is encrypted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumaportd::relay_format {

constexpr size_t kHeaderBytes = 4;
// Plain bytes one frame carries at most. Both peers must agree on it: a
// receiver refuses larger frames and blocks that decompress to more.
constexpr size_t kMaxBlockBytes = 64 * 1024;
// The Poly1305 tag after an encrypted payload.
constexpr size_t kTagBytes = 16;

// The header's first byte: what the payload holds.
enum FrameType : std::uint8_t {
  kRaw = 0,   // the plain bytes themselves
  kLz4 = 1,   // one LZ4 block (no LZ4 frame around it)
  kZstd = 2,  // one zstd frame
};

// The largest frame for a block of `plain` bytes: compression is used only
// when it saves bytes, so a block never grows by more than header and tag.
constexpr size_t maxFrameBytes(size_t plain) { return kHeaderBytes + plain + kTagBytes; }

}  // namespace lumaportd::relay_format
