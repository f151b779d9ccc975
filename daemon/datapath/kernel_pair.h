// The two ends of the stream between the kernel's USB/IP driver and a relay:
// an AF_UNIX socketpair, the cheapest; or, for a session that may outlive
// the relay's process, a loopback TCP connection where this machine has one,
// so that the relay's successor can learn from the kernel exactly how many
// bytes it took from the driver and gave it (TCP counts both: see countsOf()).
// A kill can land after a read or a write and before the relay wrote down
// what it did.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>

#include "datapath/session_memory.h"

namespace lumaportd {

struct KernelPair {
  int relaySide;
  int kernelSide;
};

// `counted` asks for the TCP connection. Throws std::system_error when no
// pair can be made.
KernelPair makeKernelPair(bool counted);

// What the relay's side of a TCP pair has carried over its whole life.
struct KernelSideCounts {
  std::uint64_t read;     // bytes the relay took from the kernel's driver
  std::uint64_t written;  // bytes the relay gave it
};
// Nothing for a socketpair, which keeps no such counts.
std::optional<KernelSideCounts> countsOf(int relaySide);

// Sets a session's counts taken over from an earlier process to what the
// relay's side of the pair carried, where the kernel keeps count: a kill can
// land after a read or a write and before the count of it (the bytes read
// are in the ring all the same). Throws std::system_error when the two
// disagree beyond that.
void catchUpWithTheKernel(int relaySide, SessionMemory::Counts& counts, std::size_t capacity);

}  // namespace lumaportd
