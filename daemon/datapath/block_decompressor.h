// Decompresses the payload of an LZ4 or zstd frame from the network, never
// into more than one block: a frame that claims more is refused.
#pragma once

#include <cstddef>
#include <memory>

#include "datapath/relay_format.h"

struct ZSTD_DCtx_s;

namespace lumaportd {

class BlockDecompressor {
 public:
  BlockDecompressor();
  ~BlockDecompressor();
  BlockDecompressor(const BlockDecompressor&) = delete;
  BlockDecompressor& operator=(const BlockDecompressor&) = delete;

  // Decompresses `size` bytes of `in`, of `type` kLz4 or kZstd, into `out`,
  // which has room for kMaxBlockBytes. Returns the plain size. Throws
  // RelayError when the payload is damaged or holds more than one block.
  size_t decompress(relay_format::FrameType type, const unsigned char* in, size_t size,
                    unsigned char* out);

 private:
  struct FreeZstd {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  // Made on the first zstd frame: most sessions never need one.
  std::unique_ptr<ZSTD_DCtx_s, FreeZstd> zstd_;
};

}  // namespace lumaportd
