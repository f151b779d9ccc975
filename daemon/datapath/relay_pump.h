// One direction of a relay: reads what its source has into a fixed buffer,
// transforms it into a fixed queue, and writes the queue to its sink in one
// call. It never holds more: while the queue is full it stops reading, so
// the sender feels the back-pressure.
#pragma once

#include <cstddef>
#include <string>

#include "datapath/byte_transform.h"
#include "datapath/output_pressure.h"
#include "datapath/read_buffer.h"
#include "datapath/relay_format.h"
#include "datapath/write_queue.h"

namespace lumaportd {

class RelayPump {
 public:
  // Output chunks of four frames each; a few of them let one writev carry
  // what a whole read produced.
  static constexpr size_t kChunks = 4;
  static constexpr size_t kChunkBytes =
      4 * relay_format::maxFrameBytes(relay_format::kMaxBlockBytes);
  static constexpr size_t kReadBytes = 1 << 20;
  // What the pump holds at most, read but not yet written.
  static constexpr size_t kMaxBufferedBytes = kReadBytes + kChunks * kChunkBytes;
  // Chunks for the bytes decoded and not yet written to the kernel side: room
  // for all a peer with the same capacity may send before an ack, however
  // full each chunk is left by a block that did not fit.
  static constexpr size_t deliveryChunks(size_t capacity) {
    const size_t usable = kChunkBytes - relay_format::kMaxBlockBytes;
    return (capacity + usable - 1) / usable + 1;
  }

  // Moves bytes from the non-blocking stream socket `from` to `to` through
  // `transform`; the names are for error texts ("the network"). Tells
  // `pressure`, when given, how its writes to `to` went.
  RelayPump(int from, const char* fromName, int to, const char* toName, ByteTransform& transform,
            OutputPressure* pressure = nullptr);

  // Does all it can without waiting. Throws RelayError when a socket fails.
  void run();

  // What run() waits for, to be asked of poll().
  bool waitsForInput() const { return !ended_ && !inputReady_ && in_.room() > 0; }
  bool waitsForOutput() const { return !out_.empty() && outputBlocked_; }
  // What poll() answered.
  void inputReady() { inputReady_ = true; }
  void outputReady();

  // Gives back the memory of its buffers' empty parts.
  void trim() {
    in_.trim();
    out_.trim();
  }

  // The source closed, or sent what the transform refused; what came before
  // may still be on its way.
  bool inputEnded() const { return ended_; }
  // Why the transform refused the input; empty while it took everything.
  const std::string& refusal() const { return refusal_; }
  // All that was read has been written.
  bool drained() const { return in_.empty() && out_.empty(); }
  // After the source closed, bytes are left that do not transform on their
  // own: a frame cut short.
  bool stranded() const { return ended_ && out_.empty() && !in_.empty(); }

 private:
  bool read();
  bool transform();
  bool write();

  const int from_;
  const int to_;
  const char* const fromName_;
  const char* const toName_;
  ByteTransform& transform_;
  OutputPressure* const pressure_;
  ReadBuffer in_;
  WriteQueue out_;
  bool inputReady_ = false;
  bool outputBlocked_ = false;
  bool ended_ = false;
  std::string refusal_;
};

}  // namespace lumaportd
