#include "datapath/paged_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace lumaportd {

size_t PagedMemory::pageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

PagedMemory::PagedMemory(size_t size) : size_(size) {
  const size_t page = pageSize();
  mapped_ = (size + page - 1) / page * page;
  // No reserve of swap is asked for: the bounds are generous on purpose and
  // only the bytes in flight are ever written.
  void* mapped = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot map " + std::to_string(mapped_) + " bytes for a relay");
  }
  bytes_ = static_cast<unsigned char*>(mapped);
}

PagedMemory::~PagedMemory() { ::munmap(bytes_, mapped_); }

void PagedMemory::release(size_t offset, size_t length) {
  assert(offset <= size_ && length <= size_ - offset);
  const size_t page = pageSize();
  const size_t first = (offset + page - 1) / page * page;
  // The block's last page has nothing after it to keep.
  const size_t end = offset + length == size_ ? mapped_ : (offset + length) / page * page;
  if (first >= end) return;
  // Private anonymous pages are freed at once and read back as zero: the
  // call cannot fail for a range inside the mapping.
  ::madvise(bytes_ + first, end - first, MADV_DONTNEED);
}

size_t PagedMemory::resident() const {
  const size_t page = pageSize();
  std::vector<unsigned char> pages(mapped_ / page);
  if (::mincore(bytes_, mapped_, pages.data()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot tell which pages are resident");
  }
  size_t count = 0;
  for (unsigned char flags : pages) count += flags & 1;
  return count * page;
}

}  // namespace lumaportd
