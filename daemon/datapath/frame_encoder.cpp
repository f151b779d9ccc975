#include "datapath/frame_encoder.h"

#include <algorithm>
#include <cstring>

namespace lumaportd {

namespace rf = relay_format;

FrameEncoder::FrameEncoder(Compression compression, const RelayKey* key) {
  if (compression != Compression::kNone) compressor_.emplace(compression);
  if (key) cipher_.emplace(*key);
}

size_t FrameEncoder::step(unsigned char* in, size_t size, WriteQueue& out) {
  const size_t block = std::min(size, rf::kMaxBlockBytes);
  unsigned char* frame = out.reserve(rf::maxFrameBytes(block));
  if (!frame) return 0;
  out.commit(encode(in, block, frame));
  return block;
}

size_t FrameEncoder::encode(const unsigned char* plain, size_t size, unsigned char* frame) {
  unsigned char* payload = frame + rf::kHeaderBytes;
  // Compressed bytes land straight in the frame; raw ones are copied (or
  // sealed) from the read buffer only once.
  size_t length = compressor_ ? compressor_->compress(plain, size, payload) : 0;
  const rf::FrameType type = length > 0 ? compressor_->type() : rf::kRaw;
  const unsigned char* source = length > 0 ? payload : plain;
  if (length == 0) length = size;
  const size_t wireLength = length + (cipher_ ? rf::kTagBytes : 0);
  frame[0] = type;
  frame[1] = static_cast<unsigned char>(wireLength >> 16);
  frame[2] = static_cast<unsigned char>(wireLength >> 8);
  frame[3] = static_cast<unsigned char>(wireLength);
  if (cipher_) {
    cipher_->seal(frame, source, length, payload);
  } else if (source != payload) {
    std::memcpy(payload, source, length);
  }
  return rf::kHeaderBytes + wireLength;
}

}  // namespace lumaportd
