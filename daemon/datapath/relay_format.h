// The relay's frames on the network, described byte by byte in
// doc/data_relay.md: a 4-byte header (type, 24-bit length), then the payload,
// sealed with ChaCha20-Poly1305 when the session is encrypted. Resumable
// sessions add two control frames that carry no stream bytes.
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
  // Resumable sessions only:
  kAck = 0x10,  // 8 bytes, big-endian: the stream bytes received so far
  kEnd = 0x11,  // empty: the sender ends the session on purpose
};

constexpr size_t kAckPayloadBytes = 8;

// An ack's count, written into and read from its payload.
inline void writeAckCount(std::uint64_t count, unsigned char* payload) {
  for (size_t i = 0; i < kAckPayloadBytes; ++i) {
    payload[i] = static_cast<unsigned char>(count >> (8 * (kAckPayloadBytes - 1 - i)));
  }
}
inline std::uint64_t readAckCount(const unsigned char* payload) {
  std::uint64_t count = 0;
  for (size_t i = 0; i < kAckPayloadBytes; ++i) count = count << 8 | payload[i];
  return count;
}

// Writes the header of a frame of `type` whose payload is `length` bytes.
inline void writeHeader(FrameType type, size_t length, unsigned char* header) {
  header[0] = type;
  header[1] = static_cast<unsigned char>(length >> 16);
  header[2] = static_cast<unsigned char>(length >> 8);
  header[3] = static_cast<unsigned char>(length);
}

// The largest frame for a block of `plain` bytes: compression is used only
// when it saves bytes, so a block never grows by more than header and tag.
constexpr size_t maxFrameBytes(size_t plain) { return kHeaderBytes + plain + kTagBytes; }

}  // namespace lumaportd::relay_format
