/*
 * Encodes data and control frames straight into the write queue's memory, without a buffer in
 * between. Room is reserved for the largest possible frame, since the real length is known only
 * after encoding, and commit() then takes just the bytes used.
 */
#include "datapath/encoded_output.h"

#include "datapath/relay_pump.h"

namespace lumaportd {

namespace rf = relay_format;

EncodedOutput::EncodedOutput(const RelayOptions& options)
    : governor_(governsCompression(options) ? std::make_unique<CompressionGovernor>() : nullptr),
      encoder_(options.compression, sendKey(options), governor_.get()),
      queue_(RelayPump::kChunks, RelayPump::kChunkBytes) {}

size_t EncodedOutput::queueData(const unsigned char* plain, size_t size) {
  unsigned char* frame = queue_.reserve(rf::maxFrameBytes(size));
  // Nothing has been encoded yet, so the caller can offer the same bytes again later.
  if (!frame) return 0;
  queue_.commit(encoder_.encode(plain, size, frame));
  return size;
}

bool EncodedOutput::queueControl(rf::FrameType type, const unsigned char* payload, size_t size) {
  unsigned char* frame = queue_.reserve(rf::maxFrameBytes(size));
  if (!frame) return false;
  queue_.commit(encoder_.encodeControl(type, payload, size, frame));
  return true;
}

}  // namespace lumaportd
