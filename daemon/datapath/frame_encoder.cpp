/*
 * Cuts plain bytes into blocks and writes each as one frame: step() reserves room, encode() picks
 * the compressed or raw form, and finish() adds the header and seals. Control frames join at
 * finish(), so they share the cipher's counter with data frames, and the frames must reach the
 * peer in the order they were made.
 */
#include "datapath/frame_encoder.h"

#include <algorithm>
#include <cstring>

namespace lumaportd {

namespace rf = relay_format;

FrameEncoder::FrameEncoder(Compression compression, const RelayKey* key,
                           CompressionGovernor* governor)
    : governor_(governor) {
  if (compression != Compression::kNone) compressor_.emplace(compression);
  if (key) cipher_.emplace(*key);
}

size_t FrameEncoder::step(unsigned char* in, size_t size, WriteQueue& out) {
  const size_t block = std::min(size, rf::kMaxBlockBytes);
  // Reserved for the largest result before anything is sealed, so a full queue costs neither input
  // nor a nonce.
  unsigned char* frame = out.reserve(rf::maxFrameBytes(block));
  if (!frame) return 0;
  out.commit(encode(in, block, frame));
  return block;
}

size_t FrameEncoder::encode(const unsigned char* plain, size_t size, unsigned char* frame) {
  unsigned char* payload = frame + rf::kHeaderBytes;
  // Compressed bytes land straight in the frame; raw ones are copied (or
  // sealed) from the read buffer only once.
  const size_t length = compress(plain, size, payload);
  const rf::FrameType type = length > 0 ? compressor_->type() : rf::kRaw;
  const unsigned char* source = length > 0 ? payload : plain;
  return finish(type, source, length > 0 ? length : size, frame);
}

size_t FrameEncoder::compress(const unsigned char* plain, size_t size, unsigned char* payload) {
  if (!compressor_) return 0;
  if (!governor_) return compressor_->compress(plain, size, payload);
  if (!governor_->shouldCompress(size)) return 0;
  const CompressionGovernor::Clock::time_point start = governor_->now();
  const size_t length = compressor_->compress(plain, size, payload);
  // A block that did not shrink is reported at its full size, so the governor still learns the
  // time spent.
  governor_->compressed(size, length > 0 ? length : size, governor_->now() - start);
  return length;
}

size_t FrameEncoder::encodeControl(rf::FrameType type, const unsigned char* payload, size_t size,
                                   unsigned char* frame) {
  return finish(type, payload, size, frame);
}

size_t FrameEncoder::finish(rf::FrameType type, const unsigned char* source, size_t length,
                            unsigned char* frame) {
  unsigned char* payload = frame + rf::kHeaderBytes;
  const size_t wireLength = length + (cipher_ ? rf::kTagBytes : 0);
  // Written before sealing, because the tag also covers the header. With a key, 100 payload bytes
  // get the length 116 and a frame of 120.
  rf::writeHeader(type, wireLength, frame);
  if (cipher_) {
    cipher_->seal(frame, source, length, payload);
  } else if (length > 0 && source != payload) {  // an end frame has no payload at all
    std::memcpy(payload, source, length);
  }
  return rf::kHeaderBytes + wireLength;
}

}  // namespace lumaportd
