/*
 * Unpacks one compressed payload into the caller's block buffer, choosing the codec by frame type.
 * LZ4 needs no state between calls, while zstd keeps one context for later frames. A payload the
 * codec rejects becomes a RelayError, and a context that cannot be made becomes std::bad_alloc.
 */
#include "datapath/block_decompressor.h"

#include <lz4.h>
#include <zstd.h>

#include <new>
#include <string>

#include "datapath/relay_error.h"

namespace lumaportd {

namespace rf = relay_format;

void BlockDecompressor::FreeZstd::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

BlockDecompressor::BlockDecompressor() = default;

BlockDecompressor::~BlockDecompressor() = default;

size_t BlockDecompressor::decompress(rf::FrameType type, const unsigned char* in, size_t size,
                                     unsigned char* out) {
  if (type == rf::kLz4) {
    const int written =
        LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                            static_cast<int>(size), static_cast<int>(rf::kMaxBlockBytes));
    if (written < 0) {
      throw RelayError("an LZ4 frame from the network is damaged or holds more than " +
                       std::to_string(rf::kMaxBlockBytes) + " bytes");
    }
    return static_cast<size_t>(written);
  }
  // Whatever is not kLz4 is read as zstd from here on, so the caller must sort out frames of other
  // types first.
  if (!zstd_) {
    zstd_.reset(ZSTD_createDCtx());
    if (!zstd_) throw std::bad_alloc();
  }
  const size_t written = ZSTD_decompressDCtx(zstd_.get(), out, rf::kMaxBlockBytes, in, size);
  if (ZSTD_isError(written)) {
    throw RelayError(std::string("a zstd frame from the network does not decompress: ") +
                     ZSTD_getErrorName(written));
  }
  return written;
}

}  // namespace lumaportd
