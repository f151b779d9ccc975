#include "datapath/read_buffer.h"

#include <cassert>
#include <cstring>

namespace lumaportd {

ReadBuffer::ReadBuffer(size_t capacity, size_t unit)
    : memory_(capacity), capacity_(capacity), unit_(unit) {
  assert(unit < capacity);
}

void ReadBuffer::consume(size_t size) {
  assert(size <= this->size());
  begin_ += size;
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (room() < unit_ && this->size() <= unit_) {
    // The remainder is at most one partial frame: moving it is cheap, and it
    // makes room for the rest of that frame.
    std::memmove(memory_.data(), memory_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
}

void ReadBuffer::trim() {
  memory_.release(0, begin_);
  memory_.release(end_, capacity_ - end_);
}

}  // namespace lumaportd
