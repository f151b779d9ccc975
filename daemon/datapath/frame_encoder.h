// Plain bytes into the relay's frames: blocks of at most kMaxBlockBytes,
// compressed when that saves bytes (and, with a governor, when it pays), then
// sealed when the session is encrypted.
#pragma once

#include <optional>

#include "datapath/block_compressor.h"
#include "datapath/byte_transform.h"
#include "datapath/compression_governor.h"
#include "datapath/frame_cipher.h"

namespace lumaportd {

class FrameEncoder : public ByteTransform {
 public:
  // Seals with `key` when one is given. Asks `governor`, when given, which
  // blocks to compress, and tells it what compressing them cost and saved;
  // without one, tries every block.
  FrameEncoder(Compression compression, const RelayKey* key,
               CompressionGovernor* governor = nullptr);

  size_t step(unsigned char* in, size_t size, WriteQueue& out) override;

  // Writes the frame for `size` (1 to kMaxBlockBytes) bytes of `plain` into
  // `frame`, which has room for maxFrameBytes(size). Returns the frame's size.
  size_t encode(const unsigned char* plain, size_t size, unsigned char* frame);
  // Writes a control frame of `type` with `size` bytes of `payload` into
  // `frame` (room for maxFrameBytes(size)), sealed in the same sequence as
  // the data frames. Returns the frame's size.
  size_t encodeControl(relay_format::FrameType type, const unsigned char* payload, size_t size,
                       unsigned char* frame);

 private:
  // Writes the header and the payload, sealing it when the session is
  // encrypted; `source` may already lie at the payload's place.
  size_t finish(relay_format::FrameType type, const unsigned char* source, size_t length,
                unsigned char* frame);

  // Compresses `size` bytes of `plain` into `payload` if that is to be
  // tried; returns the compressed size, 0 for a raw block.
  size_t compress(const unsigned char* plain, size_t size, unsigned char* payload);

  std::optional<BlockCompressor> compressor_;
  CompressionGovernor* governor_;
  std::optional<FrameCipher> cipher_;
};

}  // namespace lumaportd
