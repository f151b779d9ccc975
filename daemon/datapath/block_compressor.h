// Compresses one block at a time with LZ4 (for speed) or zstd (for ratio),
// keeping the codec's working memory from block to block.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "datapath/relay_format.h"
#include "datapath/relay_options.h"

struct ZSTD_CCtx_s;

namespace lumaportd {

class BlockCompressor {
 public:
  // `compression` is kLz4 or kZstd.
  explicit BlockCompressor(Compression compression);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  // The frame type of what compress() gives.
  relay_format::FrameType type() const { return type_; }
  // Compresses `size` bytes of `in` into `out`, which has room for `size`
  // bytes. Returns the compressed size, or 0 when compressing would not
  // save a byte (the block should go raw).
  size_t compress(const unsigned char* in, size_t size, unsigned char* out);

 private:
  relay_format::FrameType type_;
  std::vector<char> lz4State_;
  struct FreeZstd {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  std::unique_ptr<ZSTD_CCtx_s, FreeZstd> zstd_;
};

}  // namespace lumaportd
