#include "datapath/write_queue.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace lumaportd {

WriteQueue::WriteQueue(size_t chunks, size_t chunkBytes)
    : chunkBytes_(chunkBytes), memory_(chunks * chunkBytes), chunks_(chunks) {
  for (size_t i = 0; i < chunks; ++i) chunks_[i].data = memory_.data() + i * chunkBytes;
}

unsigned char* WriteQueue::reserve(size_t size) {
  assert(size <= chunkBytes_);
  if (used_ > 0) {
    Chunk& last = at(used_ - 1);
    if (chunkBytes_ - last.end >= size) {
      reservedFresh_ = false;
      return last.data + last.end;
    }
  }
  if (used_ == chunks_.size()) return nullptr;
  reservedFresh_ = true;
  return at(used_).data;
}

void WriteQueue::commit(size_t size) {
  if (size == 0) return;
  if (reservedFresh_) {
    ++used_;
    reservedFresh_ = false;
  }
  at(used_ - 1).end += size;
  queued_ += size;
}

int WriteQueue::gather(iovec* pieces, int max) const {
  int count = 0;
  for (size_t i = 0; i < used_ && count < max; ++i, ++count) {
    const Chunk& chunk = at(i);
    pieces[count].iov_base = chunk.data + chunk.begin;
    pieces[count].iov_len = chunk.end - chunk.begin;
  }
  return count;
}

void WriteQueue::consume(size_t size) {
  assert(size <= queued_);
  queued_ -= size;
  while (size > 0) {
    Chunk& chunk = at(0);
    const size_t taken = std::min(size, chunk.end - chunk.begin);
    chunk.begin += taken;
    size -= taken;
    if (chunk.begin == chunk.end) {
      // An emptied chunk is the next one to be filled: it takes the place of
      // the one after the queued chunks, so a queue that never fills up
      // keeps using the same few chunks, still in the CPU's caches.
      chunk.begin = chunk.end = 0;
      std::swap(chunk.data, at(used_).data);
      first_ = (first_ + 1) % chunks_.size();
      --used_;
    }
  }
}

void WriteQueue::trim() {
  for (size_t i = used_; i < chunks_.size(); ++i) {
    memory_.release(static_cast<size_t>(at(i).data - memory_.data()), chunkBytes_);
  }
}

}  // namespace lumaportd
