// The two ends of the stream between the kernel's USB/IP driver and a relay.
// A loopback TCP connection where this machine has one, so that after the
// relay's process is killed its successor can learn from the kernel exactly
// how many bytes it took from the driver and gave it (TCP counts both: see
// countsOf()); a kill can land after a read or a write and before the relay
// wrote down what it did. An AF_UNIX socketpair otherwise.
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

// Throws std::system_error when neither can be made.
KernelPair makeKernelPair();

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
