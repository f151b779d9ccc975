// Bytes read from a socket and not yet used, kept in one contiguous block so
// a whole frame can be decoded where it lies. Only a short remainder is ever
// moved, to the front, when the space behind it runs short. Its memory is
// committed as reads fill it; trim() gives back what holds nothing.
#pragma once

#include <cstddef>

#include "datapath/paged_memory.h"

namespace lumaportd {

class ReadBuffer {
 public:
  // Holds `capacity` bytes; a remainder of up to `unit` bytes (a frame at
  // most) is moved to the front once less than `unit` bytes of room are left.
  ReadBuffer(size_t capacity, size_t unit);

  unsigned char* data() { return memory_.data() + begin_; }
  size_t size() const { return end_ - begin_; }
  // The memory its bytes take now.
  size_t residentBytes() const { return memory_.resident(); }
  bool empty() const { return begin_ == end_; }

  // Where the next read goes, and how much it may take.
  unsigned char* tail() { return memory_.data() + end_; }
  size_t room() const { return capacity_ - end_; }
  // `size` bytes were read into tail().
  void fill(size_t size) { end_ += size; }
  // The first `size` bytes were used.
  void consume(size_t size);
  // Gives back the memory before and after the bytes not yet used.
  void trim();

 private:
  PagedMemory memory_;
  const size_t capacity_;
  const size_t unit_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace lumaportd
