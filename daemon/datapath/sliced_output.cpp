/*
 * Queues frames and offers them to the socket in order without copying stream data: queueData()
 * keeps just the caller's pointer, while queueControl() copies its payload in behind the header.
 * gather() lists what is still unwritten and changes nothing; consume() then moves the front
 * frames on by what was written. A queued slice must stay in place and unchanged until consume()
 * has passed it.
 */
#include "datapath/sliced_output.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace lumaportd {

namespace rf = relay_format;

size_t SlicedOutput::queueData(const unsigned char* plain, size_t size) {
  if (frames_.size() == kMaxFrames) return 0;
  Frame frame{};
  rf::writeHeader(rf::kRaw, size, frame.own.data());
  frame.ownSize = rf::kHeaderBytes;
  frame.slice = plain;
  frame.sliceSize = size;
  frames_.push_back(frame);
  return size;
}

bool SlicedOutput::queueControl(rf::FrameType type, const unsigned char* payload, size_t size) {
  assert(size <= rf::kAckPayloadBytes);
  if (frames_.size() == kMaxFrames) return false;
  Frame frame{};
  rf::writeHeader(type, size, frame.own.data());
  if (size > 0) std::memcpy(frame.own.data() + rf::kHeaderBytes, payload, size);
  frame.ownSize = rf::kHeaderBytes + size;
  frames_.push_back(frame);
  return true;
}

int SlicedOutput::gather(iovec* pieces, int max) const {
  int count = 0;
  for (const Frame& frame : frames_) {
    // A frame can take two pieces, so the list ends when fewer than two places are left.
    if (count + 2 > max) break;
    if (frame.written < frame.ownSize) {
      pieces[count++] = {const_cast<unsigned char*>(frame.own.data()) + frame.written,
                         frame.ownSize - frame.written};
    }
    // With 4 own bytes and a slice of 100, `written` = 10 gives no header piece and a slice piece
    // of 94 bytes from offset 6.
    const size_t sliceWritten = frame.written > frame.ownSize ? frame.written - frame.ownSize : 0;
    if (sliceWritten < frame.sliceSize) {
      pieces[count++] = {const_cast<unsigned char*>(frame.slice) + sliceWritten,
                         frame.sliceSize - sliceWritten};
    }
  }
  return count;
}

void SlicedOutput::consume(size_t size) {
  while (size > 0) {
    Frame& frame = frames_.front();
    const size_t taken = std::min(size, frame.ownSize + frame.sliceSize - frame.written);
    frame.written += taken;
    size -= taken;
    if (frame.written == frame.ownSize + frame.sliceSize) frames_.pop_front();
  }
}

}  // namespace lumaportd
