// The stream bytes sent to the peer and not yet acknowledged, in a ring,
// addressed by their offset in the stream (a 64-bit count from 0). What the
// kernel side sends is read straight into it; frames are made from it, and
// made again from it when a resumed connection must replay what the peer
// missed. While it is full, nothing more is read: nothing is ever dropped.
// The ring and its offsets live in a SessionMemory, which can outlive the
// process; trim() gives back the pages of what was acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "datapath/session_memory.h"

namespace lumaportd {

class ReplayBuffer {
 public:
  // A new memory of `capacity` bytes.
  explicit ReplayBuffer(size_t capacity);
  // Goes on from what `memory` holds, as a session that an earlier process left.
  explicit ReplayBuffer(std::unique_ptr<SessionMemory> memory);

  // Contiguous bytes of the stream, as far as the ring holds them in one piece.
  struct Slice {
    const unsigned char* data;
    size_t size;
  };

  size_t capacity() const { return capacity_; }
  // The stream offsets: everything before acknowledged() is freed, and the
  // bytes from there to appended() are held.
  std::uint64_t acknowledged() const { return counts_.acknowledged; }
  std::uint64_t appended() const { return counts_.appended; }
  bool full() const { return appended() - acknowledged() == capacity_; }

  // Where the next read goes, and how much it may take in one piece.
  unsigned char* tail() { return ring_ + appended() % capacity_; }
  size_t tailRoom() const;
  // `size` bytes were read into tail().
  void append(size_t size);

  // The held bytes from stream offset `offset` on, up to the ring's end.
  // Throws std::out_of_range unless acknowledged() <= offset <= appended().
  Slice from(std::uint64_t offset) const;
  // The peer has everything before `upTo`: frees it. Throws
  // std::out_of_range when that is before acknowledged() or after appended().
  void acknowledge(std::uint64_t upTo);

  // Gives back the pages of what was acknowledged. Not on every ack: a
  // transfer would fault every page in again as it goes.
  void trim();

  SessionMemory& memory() { return *memory_; }

 private:
  std::unique_ptr<SessionMemory> memory_;
  SessionMemory::Counts& counts_;
  unsigned char* const ring_;
  const size_t capacity_;
  std::uint64_t givenBack_;  // the pages before this stream offset hold nothing
};

}  // namespace lumaportd
