// What a relay's writes to the network tell about the link: whether the
// socket took all it was offered or holds a backlog the link has yet to send,
// and when it takes bytes again after it was full. While the socket is full,
// the link (not the relay) is the bound.
#pragma once

#include <cstddef>

namespace lumaportd {

class OutputPressure {
 public:
  virtual ~OutputPressure() = default;
  // A write took `bytes`; `full` when the socket could not take all that was
  // offered (the write stopped short or would have blocked), or is left
  // with a backlog (linkHasBacklog): until the next write says otherwise.
  virtual void wrote(size_t bytes, bool full) = 0;
  // The full socket takes bytes again.
  virtual void writable() = 0;
};

}  // namespace lumaportd
