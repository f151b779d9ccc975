// What a resumable session's decoder hands on besides stream bytes: the
// peer's acknowledgements and its deliberate end.
#pragma once

#include <cstdint>

namespace lumaportd {

class ControlFrameListener {
 public:
  virtual ~ControlFrameListener() = default;
  // The peer has received `received` stream bytes so far. May throw
  // RelayError when that cannot be.
  virtual void ackReceived(std::uint64_t received) = 0;
  // The peer ends the session; nothing after this frame is decoded.
  virtual void endReceived() = 0;
};

}  // namespace lumaportd
