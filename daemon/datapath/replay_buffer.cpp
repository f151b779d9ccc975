/*
 * Maps two growing stream offsets onto a fixed ring by taking them modulo the capacity. Equal
 * offsets mean empty and offsets a whole capacity apart mean full, so no byte is kept spare.
 */
#include "datapath/replay_buffer.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace lumaportd {

ReplayBuffer::ReplayBuffer(size_t capacity)
    : bytes_(std::make_unique<unsigned char[]>(capacity)), capacity_(capacity) {
  // Zero would make every modulo below divide by zero.
  assert(capacity > 0);
}

size_t ReplayBuffer::tailRoom() const {
  const size_t free = capacity_ - static_cast<size_t>(appended_ - acknowledged_);
  // With capacity 8, acknowledged 3 and appended 6, five bytes are free but only 2 lie before the
  // ring's end; the next call offers the other 3.
  return std::min(free, capacity_ - static_cast<size_t>(appended_ % capacity_));
}

void ReplayBuffer::append(size_t size) {
  assert(size <= tailRoom());
  appended_ += size;
}

ReplayBuffer::Slice ReplayBuffer::from(std::uint64_t offset) const {
  if (offset < acknowledged_ || offset > appended_) {
    throw std::out_of_range("stream offset " + std::to_string(offset) + " is outside the " +
                            std::to_string(acknowledged_) + " to " + std::to_string(appended_) +
                            " held");
  }
  const size_t at = static_cast<size_t>(offset % capacity_);
  // At `offset` == appended_ the slice is empty.
  const size_t size = std::min(static_cast<size_t>(appended_ - offset), capacity_ - at);
  return {bytes_.get() + at, size};
}

void ReplayBuffer::acknowledge(std::uint64_t upTo) {
  if (upTo < acknowledged_) {
    throw std::out_of_range("an acknowledgement of " + std::to_string(upTo) +
                            " bytes goes back before the " + std::to_string(acknowledged_) +
                            " acknowledged already");
  }
  if (upTo > appended_) {
    throw std::out_of_range("an acknowledgement of " + std::to_string(upTo) +
                            " bytes goes beyond the " + std::to_string(appended_) + " appended");
  }
  // Freed bytes stay in place until a later read overwrites them, so older slices must not be
  // used.
  acknowledged_ = upTo;
}

}  // namespace lumaportd
