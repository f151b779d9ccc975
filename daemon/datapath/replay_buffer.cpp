/*
 * Stream offsets only grow and become ring positions by a modulo on the capacity, so a full ring
 * and an empty one never look alike. Bytes are read in at tail() and then counted by append();
 * from() slices them for framing, and acknowledge() frees them by moving a count. Both counts are
 * written through a reference into the SessionMemory.
 */
#include "datapath/replay_buffer.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace lumaportd {

namespace {

constexpr size_t kPage = 4096;

}  // namespace

ReplayBuffer::ReplayBuffer(size_t capacity) : ReplayBuffer(SessionMemory::create(capacity)) {}

ReplayBuffer::ReplayBuffer(std::unique_ptr<SessionMemory> memory)
    : memory_(std::move(memory)),
      counts_(memory_->counts()),
      ring_(memory_->ring()),
      capacity_(memory_->capacity()),
      givenBack_(counts_.acknowledged / kPage * kPage) {
  assert(capacity_ > 0);
}

size_t ReplayBuffer::tailRoom() const {
  const size_t free = capacity_ - static_cast<size_t>(appended() - acknowledged());
  // With capacity 100, 130 appended and 90 acknowledged, 60 bytes are free and 70 lie before the
  // ring's end, so 60 fit. The second term is at least 1, so the result is 0 only when the ring is
  // full.
  return std::min(free, capacity_ - static_cast<size_t>(appended() % capacity_));
}

void ReplayBuffer::append(size_t size) {
  assert(size <= tailRoom());
  counts_.appended += size;
}

ReplayBuffer::Slice ReplayBuffer::from(std::uint64_t offset) const {
  if (offset < acknowledged() || offset > appended()) {
    throw std::out_of_range("stream offset " + std::to_string(offset) + " is outside the " +
                            std::to_string(acknowledged()) + " to " + std::to_string(appended()) +
                            " held");
  }
  const size_t at = static_cast<size_t>(offset % capacity_);
  const size_t size = std::min(static_cast<size_t>(appended() - offset), capacity_ - at);
  return {ring_ + at, size};
}

void ReplayBuffer::acknowledge(std::uint64_t upTo) {
  if (upTo < acknowledged()) {
    throw std::out_of_range("an acknowledgement of " + std::to_string(upTo) +
                            " bytes goes back before the " + std::to_string(acknowledged()) +
                            " acknowledged already");
  }
  if (upTo > appended()) {
    throw std::out_of_range("an acknowledgement of " + std::to_string(upTo) +
                            " bytes goes beyond the " + std::to_string(appended()) + " appended");
  }
  counts_.acknowledged = upTo;
}

void ReplayBuffer::trim() {
  // Only a ring of whole pages has its pages at the same place in every lap.
  if (capacity_ % kPage != 0) return;
  const std::uint64_t upTo = acknowledged() / kPage * kPage;
  if (upTo <= givenBack_) return;
  // The ring's pages are used again by the bytes of a later lap: a page
  // that holds some of them stays.
  const std::uint64_t reused = appended() > capacity_ ? appended() - capacity_ : 0;
  // With a capacity of 16384, 18000 appended and 13000 acknowledged, upTo is 12288 and reused is
  // 1616, which rounds up to 4096: the first page stays and the next two go.
  const std::uint64_t from = std::max(givenBack_, (reused + kPage - 1) / kPage * kPage);
  if (from < upTo) {
    const size_t start = static_cast<size_t>(from % capacity_);
    const size_t size = static_cast<size_t>(upTo - from);
    const size_t first = std::min(size, capacity_ - start);
    memory_->discard(start, first);
    if (size > first) memory_->discard(0, size - first);
  }
  // Moves past the skipped pages too: their newer bytes have offsets one lap later, which a later
  // trim reaches.
  givenBack_ = upTo;
}

}  // namespace lumaportd
