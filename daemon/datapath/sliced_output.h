// The network output of a session that neither compresses nor encrypts: a
// raw frame is its 4-byte header and a slice of the replay buffer, written
// together with the others in one sendmsg, so the stream's bytes are never
// copied in user space after the read from the kernel side.
#pragma once

#include <array>
#include <deque>

#include "datapath/network_output.h"

namespace lumaportd {

class SlicedOutput : public NetworkOutput {
 public:
  // Frames queued at most: with 64 KiB slices, 4 MiB on its way.
  static constexpr size_t kMaxFrames = 64;

  size_t queueData(const unsigned char* plain, size_t size) override;
  bool queueControl(relay_format::FrameType type, const unsigned char* payload,
                    size_t size) override;
  int gather(iovec* pieces, int max) const override;
  void consume(size_t size) override;
  bool empty() const override { return frames_.empty(); }

 private:
  // A frame's own bytes (the header, and a control frame's payload), then
  // the slice it borrows; `written` counts from the start of the own bytes.
  struct Frame {
    std::array<unsigned char, relay_format::kHeaderBytes + relay_format::kAckPayloadBytes> own;
    size_t ownSize;
    const unsigned char* slice;
    size_t sliceSize;
    size_t written = 0;
  };

  std::deque<Frame> frames_;
};

}  // namespace lumaportd
