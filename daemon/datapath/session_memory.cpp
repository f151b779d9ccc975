/*
 * Lays a session's header page and replay ring out in one shared memfd mapping, so state written
 * in place stays with the descriptor. A session starts through either create(), which sizes and
 * seals a new file and fills in its header, or adopt(), which checks an existing file before
 * handing it out. Both end in an object that owns descriptor and mapping and releases them in its
 * destructor. Counts and record are read and written directly in the mapped header, with no
 * locking here.
 */
#include "datapath/session_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumaportd {

namespace {

// Eight characters without a terminating zero, so it is copied and compared by size, not as a
// string.
constexpr char kMagic[8] = {'l', 'u', 'm', 'a', 'p', 'o', 'r', 't'};
constexpr size_t kPage = 4096;

// Rounds up to full pages: 5000 gives 8192, 4096 stays 4096 and 0 stays 0.
size_t wholePages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

// This is the layout in the file itself, read back by another process, so moving or resizing a
// field calls for a new kFormat.
struct SessionMemory::Header {
  char magic[8];
  std::uint32_t format;
  std::uint32_t recordSize;
  std::uint64_t capacity;
  Counts counts;
  char record[kRecordBytes];
};
static_assert(sizeof(SessionMemory::Counts) == 32);

namespace {
// A whole page, so that a page boundary in the ring is also one in the file, which discard()
// relies on.
constexpr size_t kHeaderBytes = kPage;
}  // namespace

std::unique_ptr<SessionMemory> SessionMemory::create(size_t ringCapacity) {
  static_assert(sizeof(Header) <= kHeaderBytes);
  const int fd = ::memfd_create("lumaport-session", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a memfd");
  const size_t size = kHeaderBytes + wholePages(ringCapacity);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot size the session's memfd");
  }
  // Its size never changes: a restarted daemon can trust what it maps.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot map the session's memfd");
  }
  // From here the object owns the descriptor and the mapping.
  auto memory =
      std::unique_ptr<SessionMemory>(new SessionMemory(fd, mapping, size, ringCapacity));
  Header& header = memory->header();
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.format = kFormat;
  header.recordSize = 0;
  header.capacity = ringCapacity;
  header.counts = Counts{};
  return memory;
}

std::unique_ptr<SessionMemory> SessionMemory::adopt(int fd, std::uint32_t format) {
  // Only for failures before the SessionMemory exists; after that its destructor closes `fd`, and
  // calling this would close it twice.
  auto refuse = [fd](const std::string& why) -> std::unique_ptr<SessionMemory> {
    ::close(fd);
    throw SessionMemoryError(why);
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return refuse("not a memory file");
  // Growing or shrinking it under a mapping would fault: only a sealed one is mapped.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    return refuse("not a sealed memory file");
  }
  const auto size = static_cast<size_t>(status.st_size);
  // At least the header page must be there before the header is read through the mapping.
  if (size < kHeaderBytes || size % kPage != 0) return refuse("not of a session's size");
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return refuse(std::string("cannot be mapped: ") + std::strerror(errno));
  // The capacity stays 0 until the header has been identified.
  auto memory = std::unique_ptr<SessionMemory>(new SessionMemory(fd, mapping, size, 0));
  const Header& header = memory->header();
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
    throw SessionMemoryError("not a session's memory");
  }
  if (header.format != format) {
    throw SessionMemoryError("its state is of format " + std::to_string(header.format) +
                             ", this daemon reads format " + std::to_string(format));
  }
  const Counts& counts = header.counts;
  memory->capacity_ = static_cast<size_t>(header.capacity);
  // A capacity of 5000 needs a file of 4096 + 8192 bytes. The order of the count checks matters:
  // the unsigned difference, the bytes still unacknowledged, would wrap if `acknowledged` were
  // larger.
  if (wholePages(memory->capacity_) != size - kHeaderBytes || header.recordSize > kRecordBytes ||
      counts.acknowledged > counts.appended ||
      counts.appended - counts.acknowledged > memory->capacity_) {
    throw SessionMemoryError("its header does not add up");
  }
  return memory;
}

SessionMemory::SessionMemory(int fd, void* mapping, size_t mappedBytes, size_t capacity)
    : fd_(fd),
      mapping_(mapping),
      mappedBytes_(mappedBytes),
      capacity_(capacity),
      ring_(static_cast<unsigned char*>(mapping) + kHeaderBytes) {}

SessionMemory::~SessionMemory() {
  ::munmap(mapping_, mappedBytes_);
  ::close(fd_);
}

std::uint64_t SessionMemory::now() {
  timespec time{};
  ::clock_gettime(CLOCK_BOOTTIME, &time);
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_nsec) / 1000000;
}

std::uint64_t SessionMemory::sinceLastRan() {
  const std::uint64_t at = now(), lastRan = counts().lastRan;
  // Gives 0 rather than a wrapped, huge number when `lastRan` is not in the past.
  return at > lastRan ? at - lastRan : 0;
}

SessionMemory::Header& SessionMemory::header() const { return *static_cast<Header*>(mapping_); }

SessionMemory::Counts& SessionMemory::counts() { return header().counts; }

void SessionMemory::setRecord(std::string_view record) {
  if (record.size() > kRecordBytes) throw std::length_error("a session's record is too long");
  Header& target = header();
  std::memcpy(target.record, record.data(), record.size());
  target.recordSize = static_cast<std::uint32_t>(record.size());
}

std::string SessionMemory::record() const {
  const Header& source = header();
  return std::string(source.record, source.recordSize);
}

void SessionMemory::discard(size_t offset, size_t size) {
  // The start rounds up and the end down, to spare bytes sharing a page with the range: offset
  // 1000 and size 10000 free only 4096 to 8191. Offsets count from the ring's start and don't
  // wrap.
  const size_t first = (offset + kPage - 1) / kPage * kPage;
  const size_t end = (offset + size) / kPage * kPage;
  if (end <= first) return;
  // A failure only leaves the memory in use.
  ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(kHeaderBytes + first), static_cast<off_t>(end - first));
}

}  // namespace lumaportd
