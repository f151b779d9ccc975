// The relay's frames from the network back into plain bytes, checking each
// header, tag and payload: a peer that sends anything else ends the session.
// In a resumable session it also takes the control frames.
#pragma once

#include <optional>

#include "datapath/block_decompressor.h"
#include "datapath/byte_transform.h"
#include "datapath/control_frame_listener.h"
#include "datapath/frame_cipher.h"

namespace lumaportd {

class FrameDecoder : public ByteTransform {
 public:
  // Opens sealed frames with `key` when one is given. With a `control`
  // listener the session is resumable: ack and end frames go to it, and
  // after an end frame nothing more is taken. Without one they are refused.
  explicit FrameDecoder(const RelayKey* key, ControlFrameListener* control = nullptr);

  size_t step(unsigned char* in, size_t size, WriteQueue& out) override;

 private:
  // The bytes after the header, from a header that is checked first.
  size_t payloadLength(const unsigned char* header) const;
  size_t decode(unsigned char* frame, size_t length, unsigned char* plain);
  // Opens a control frame (in the data frames' nonce sequence) and hands it on.
  void control(unsigned char* frame, size_t length);
  bool isControl(unsigned char type) const;

  BlockDecompressor decompressor_;
  std::optional<FrameCipher> cipher_;
  ControlFrameListener* const control_;
  bool ended_ = false;
};

}  // namespace lumaportd
