// A relay's room for bytes in flight that costs memory only while it holds
// them. The block is mapped up front but the kernel commits a page only when
// it is first written, and release() hands pages back at once; they read as
// zero afterwards. So a session that idles holds almost nothing, however
// large its bounds, and a burst costs memory only until it is delivered.
#pragma once

#include <cstddef>

namespace lumaportd {

class PagedMemory {
 public:
  // Maps `size` bytes (rounded up to whole pages); throws std::system_error
  // when the address space is short.
  explicit PagedMemory(size_t size);
  ~PagedMemory();
  PagedMemory(const PagedMemory&) = delete;
  PagedMemory& operator=(const PagedMemory&) = delete;

  static size_t pageSize();

  unsigned char* data() const { return bytes_; }
  size_t size() const { return size_; }

  // Gives back the whole pages that lie within [offset, offset + length);
  // the partial pages at either end keep their bytes.
  void release(size_t offset, size_t length);
  // The bytes of the pages committed now.
  size_t resident() const;

 private:
  unsigned char* bytes_;
  size_t size_;
  size_t mapped_;
};

}  // namespace lumaportd
