#include "datapath/block_compressor.h"

#include <lz4.h>
#include <zstd.h>

#include <new>

namespace lumaportd {

namespace rf = relay_format;

namespace {
// zstd's own default: most of its ratio at a speed that still keeps up with
// USB 2 on one core.
constexpr int kZstdLevel = 3;
}  // namespace

void BlockCompressor::FreeZstd::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

BlockCompressor::BlockCompressor(Compression compression)
    : type_(compression == Compression::kZstd ? rf::kZstd : rf::kLz4) {
  if (type_ == rf::kLz4) {
    lz4State_.resize(static_cast<size_t>(LZ4_sizeofState()));
    return;
  }
  zstd_.reset(ZSTD_createCCtx());
  if (!zstd_ ||
      ZSTD_isError(ZSTD_CCtx_setParameter(zstd_.get(), ZSTD_c_compressionLevel, kZstdLevel))) {
    throw std::bad_alloc();
  }
}

BlockCompressor::~BlockCompressor() = default;

size_t BlockCompressor::compress(const unsigned char* in, size_t size, unsigned char* out) {
  // A capacity one byte short of the block makes the codec give up as soon as
  // the output would not be smaller; the block then goes raw.
  if (size < 2) return 0;
  const size_t capacity = size - 1;
  if (type_ == rf::kLz4) {
    const int written = LZ4_compress_fast_extState(
        lz4State_.data(), reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
        static_cast<int>(size), static_cast<int>(capacity), 1);
    return written > 0 ? static_cast<size_t>(written) : 0;
  }
  const size_t written = ZSTD_compress2(zstd_.get(), out, capacity, in, size);
  return ZSTD_isError(written) ? 0 : written;
}

}  // namespace lumaportd
