// A resumable session's lasting memory: one memfd that holds a header page
// (the relay's counts and its owner's record of the session) and then the
// replay ring. The kernel commits a page only when it is first written, and
// the ring's pages are given back once the peer has acknowledged their
// bytes, so an idle session holds next to nothing. Being a descriptor, it
// can outlive the process: a restarted daemon maps it again and goes on from
// the counts, which the relay writes in place as it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumaportd {

// A descriptor handed back that is no session's memory this daemon can read.
struct SessionMemoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SessionMemory {
 public:
  // Changes whenever the layout below or the owners' records change meaning.
  static constexpr std::uint32_t kFormat = 1;
  static constexpr size_t kRecordBytes = 3072;

  // Where the relay stands, as stream offsets from 0.
  struct Counts {
    std::uint64_t acknowledged = 0;  // the peer has every byte sent before this
    std::uint64_t appended = 0;      // bytes read from the kernel side into the ring
    std::uint64_t delivered = 0;     // bytes of the peer written to the kernel side
    // When the relay last sent an ack, in ms of CLOCK_BOOTTIME
    // (which every process shares): how long a session that a restarted
    // daemon takes over waited, to within the acks' second.
    std::uint64_t lastRan = 0;
  };

  // CLOCK_BOOTTIME now, in ms.
  static std::uint64_t now();
  // How long ago the relay last ran, in ms.
  std::uint64_t sinceLastRan();

  // A new memfd with a ring of `ringCapacity` bytes (0 for a record alone).
  // Throws std::system_error.
  static std::unique_ptr<SessionMemory> create(size_t ringCapacity);
  // Maps `fd` again, taking it (it is closed on failure too). Throws
  // SessionMemoryError, saying why, unless it is such a memory of `format`.
  static std::unique_ptr<SessionMemory> adopt(int fd, std::uint32_t format = kFormat);
  ~SessionMemory();
  SessionMemory(const SessionMemory&) = delete;
  SessionMemory& operator=(const SessionMemory&) = delete;

  int fd() const { return fd_; }
  size_t capacity() const { return capacity_; }
  Counts& counts();
  unsigned char* ring() { return ring_; }

  // The owner's record of the session (device, peer, secrets...), at most
  // kRecordBytes; throws std::length_error when longer.
  void setRecord(std::string_view record);
  std::string record() const;
  // Gives back the ring's pages wholly inside [offset, offset + size).
  void discard(size_t offset, size_t size);

 private:
  struct Header;
  SessionMemory(int fd, void* mapping, size_t mappedBytes, size_t capacity);
  Header& header() const;

  int fd_;
  void* mapping_;
  size_t mappedBytes_;
  size_t capacity_;
  unsigned char* ring_;
};

}  // namespace lumaportd
