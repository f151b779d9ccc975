// Bytes waiting for a socket, in a fixed ring of chunks: what is queued never
// moves, new output is written in place after it, and one writev sends it all.
// A chunk's memory is committed as it is first written; trim() gives back
// that of the chunks holding nothing.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <vector>

#include "datapath/paged_memory.h"

namespace lumaportd {

class WriteQueue {
 public:
  // At most `chunks` x `chunkBytes` bytes; reserve() asks for no more than
  // `chunkBytes` at a time.
  WriteQueue(size_t chunks, size_t chunkBytes);

  // Room for `size` contiguous bytes after what is queued, or nullptr while
  // the queue is too full for them.
  unsigned char* reserve(size_t size);
  // Queues the first `size` bytes written at the last reserve()'s pointer.
  void commit(size_t size);

  // The queued bytes, in order, as at most `max` pieces; returns how many.
  int gather(iovec* pieces, int max) const;
  // Forgets the first `size` queued bytes, once they were written.
  void consume(size_t size);

  // Gives back the memory of the chunks that hold nothing queued.
  void trim();

  // The memory its bytes take now.
  size_t residentBytes() const { return memory_.resident(); }
  bool empty() const { return queued_ == 0; }
  size_t size() const { return queued_; }

 private:
  struct Chunk {
    unsigned char* data = nullptr;
    size_t begin = 0;
    size_t end = 0;
  };
  Chunk& at(size_t index) { return chunks_[(first_ + index) % chunks_.size()]; }
  const Chunk& at(size_t index) const { return chunks_[(first_ + index) % chunks_.size()]; }

  const size_t chunkBytes_;
  PagedMemory memory_;
  std::vector<Chunk> chunks_;
  size_t first_ = 0;  // the oldest chunk in use
  size_t used_ = 0;   // chunks holding queued bytes
  size_t queued_ = 0;
  bool reservedFresh_ = false;  // the last reserve() opened a chunk
};

}  // namespace lumaportd
