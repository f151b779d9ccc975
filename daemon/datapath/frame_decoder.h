// The relay's frames from the network back into plain bytes, checking each
// header, tag and payload: a peer that sends anything else ends the session.
#pragma once

#include <optional>

#include "datapath/block_decompressor.h"
#include "datapath/byte_transform.h"
#include "datapath/frame_cipher.h"

namespace lumaportd {

class FrameDecoder : public ByteTransform {
 public:
  // Opens sealed frames with `key` when one is given.
  explicit FrameDecoder(const RelayKey* key);

  size_t step(unsigned char* in, size_t size, WriteQueue& out) override;

 private:
  // The bytes after the header, from a header that is checked first.
  size_t payloadLength(const unsigned char* header) const;
  size_t decode(unsigned char* frame, size_t length, unsigned char* plain);

  BlockDecompressor decompressor_;
  std::optional<FrameCipher> cipher_;
};

}  // namespace lumaportd
