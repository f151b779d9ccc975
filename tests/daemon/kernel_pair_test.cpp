#include "datapath/kernel_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "datapath/resumable_relay.h"
#include "datapath/session_memory.h"
#include "emulation.h"
#include "relay_events.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

// The kernel keeps count of what the relay's side carried, whatever the
// relay itself wrote down.
TEST(KernelPairTest, TheKernelCountsWhatTheRelaysSideReadAndWrote) {
  SKIP_UNDER_EMULATOR("qemu-user does not pass on what the kernel counts of a TCP socket");
  const KernelPair pair = makeKernelPair(true);
  ASSERT_TRUE(test::writeAll(pair.kernelSide, "from the driver"));
  ASSERT_TRUE(test::writeAll(pair.relaySide, "to it"));
  EXPECT_EQ(test::readExactly(pair.relaySide, 4), "from");
  EXPECT_EQ(test::readExactly(pair.kernelSide, 5), "to it");
  std::optional<KernelSideCounts> counts = countsOf(pair.relaySide);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->read, 4u);
  EXPECT_EQ(counts->written, 5u);
  ::close(pair.relaySide);
  ::close(pair.kernelSide);
}

// A relay killed after a read and a write to the kernel side, before it
// counted them: the next process's relay counts them from the kernel, so
// that the bytes read are replayed to the peer and those written are not
// asked for again.
TEST(KernelPairTest, ATakenOverRelayCountsWhatItsPredecessorDidNotWriteDown) {
  SKIP_UNDER_EMULATOR("qemu-user does not pass on what the kernel counts of a TCP socket");
  const KernelPair pair = makeKernelPair(true);
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(1 << 16);
  ASSERT_TRUE(test::writeAll(pair.kernelSide, "abcdef"));
  ASSERT_EQ(::read(pair.relaySide, memory->ring(), 6), 6);
  ASSERT_TRUE(test::writeAll(pair.relaySide, "xyz"));
  EXPECT_EQ(test::readExactly(pair.kernelSide, 3), "xyz");
  test::RelayEvents events;
  ResumableRelay taken(pair.relaySide, std::move(memory), events.handlers());
  EXPECT_EQ(taken.memory().counts().appended, 6u);
  EXPECT_EQ(taken.memory().counts().delivered, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(taken.memory().ring()), 6), "abcdef");
  ::close(pair.kernelSide);
}

// Counts that the kernel's cannot explain end the session.
TEST(KernelPairTest, CountsBeyondWhatTheKernelSawEndTheTakeOver) {
  SKIP_UNDER_EMULATOR("qemu-user does not pass on what the kernel counts of a TCP socket");
  const KernelPair pair = makeKernelPair(true);
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(1 << 16);
  memory->counts().delivered = 10;
  test::RelayEvents events;
  EXPECT_THROW(ResumableRelay(pair.relaySide, std::move(memory), events.handlers()),
               std::system_error);
  ::close(pair.kernelSide);
}

}  // namespace
}  // namespace lumaportd
