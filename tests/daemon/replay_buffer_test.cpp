#include "datapath/replay_buffer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace lumaportd {
namespace {

// Appends as much of `bytes` as there is room for, as reads would; returns
// how much that was.
size_t put(ReplayBuffer& buffer, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && buffer.tailRoom() > 0) {
    const size_t piece = std::min(buffer.tailRoom(), bytes.size() - done);
    std::memcpy(buffer.tail(), bytes.data() + done, piece);
    buffer.append(piece);
    done += piece;
  }
  return done;
}

// The stream bytes from `offset` to the end of what is held, slice by slice.
std::string held(const ReplayBuffer& buffer, std::uint64_t offset) {
  std::string bytes;
  while (offset < buffer.appended()) {
    const ReplayBuffer::Slice slice = buffer.from(offset);
    bytes.append(reinterpret_cast<const char*>(slice.data), slice.size);
    offset += slice.size;
  }
  return bytes;
}

TEST(ReplayBufferTest, HoldsWhatWasNotAcknowledgedAcrossTheRingsEnd) {
  ReplayBuffer buffer(10);
  EXPECT_EQ(put(buffer, "abcdefg"), 7u);
  buffer.acknowledge(5);
  EXPECT_EQ(held(buffer, 5), "fg");
  // The next bytes wrap around: three at the end, the rest at the start.
  EXPECT_EQ(buffer.tailRoom(), 3u);
  EXPECT_EQ(put(buffer, "hijklmn"), 7u);
  EXPECT_EQ(buffer.from(5).size, 5u);
  EXPECT_EQ(held(buffer, 5), "fghijklmn");
  EXPECT_EQ(held(buffer, 11), "lmn");
  buffer.acknowledge(12);
  EXPECT_EQ(held(buffer, 12), "mn");
  EXPECT_EQ(buffer.acknowledged(), 12u);
  EXPECT_EQ(buffer.appended(), 14u);
}

TEST(ReplayBufferTest, FullUntilAcknowledgedThenTakesMore) {
  ReplayBuffer buffer(8);
  EXPECT_EQ(put(buffer, "0123456789"), 8u);
  EXPECT_TRUE(buffer.full());
  EXPECT_EQ(buffer.tailRoom(), 0u);
  buffer.acknowledge(8);  // everything: the same empty ring, far into the stream
  EXPECT_FALSE(buffer.full());
  EXPECT_EQ(put(buffer, "89abcdefgh"), 8u);
  buffer.acknowledge(11);
  EXPECT_EQ(put(buffer, "ijkl"), 3u);
  EXPECT_EQ(held(buffer, 11), "bcdefijk");
}

struct Refusal {
  const char* name;
  std::function<void(ReplayBuffer&)> call;
  std::string error;
};

class ReplayBufferRefusalTest : public testing::TestWithParam<Refusal> {};

// Held: stream bytes 4 to 10.
TEST_P(ReplayBufferRefusalTest, RefusesWithItsReasonAndKeepsItsBytes) {
  ReplayBuffer buffer(16);
  put(buffer, "0123456789");
  buffer.acknowledge(4);
  try {
    GetParam().call(buffer);
    FAIL() << "accepted";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(error.what(), GetParam().error);
  }
  EXPECT_EQ(held(buffer, 4), "456789");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReplayBufferRefusalTest,
    testing::Values(
        Refusal{"AcknowledgeBackwards", [](ReplayBuffer& buffer) { buffer.acknowledge(3); },
                "an acknowledgement of 3 bytes goes back before the 4 acknowledged already"},
        Refusal{"AcknowledgeBeyondSent", [](ReplayBuffer& buffer) { buffer.acknowledge(11); },
                "an acknowledgement of 11 bytes goes beyond the 10 appended"},
        Refusal{"ReadFreedBytes", [](ReplayBuffer& buffer) { buffer.from(3); },
                "stream offset 3 is outside the 4 to 10 held"},
        Refusal{"ReadBeyondAppended", [](ReplayBuffer& buffer) { buffer.from(11); },
                "stream offset 11 is outside the 4 to 10 held"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// The pages of acknowledged bytes go back to the system, but never one that
// a later lap of the ring fills again: every held byte stays right through
// reads, acknowledgements and trims of every size.
TEST(ReplayBufferTest, GivesBackAcknowledgedPagesAndKeepsEveryHeldByte) {
  constexpr size_t kCapacity = 1 << 20;
  ReplayBuffer buffer(kCapacity);
  const auto byteAt = [](std::uint64_t offset) {
    return static_cast<char>((offset * 2654435761u) >> 13);
  };
  unsigned seed = 7;
  std::uint64_t written = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(buffer.tailRoom() == 0 ? 0 : rand_r(&seed) % buffer.tailRoom() + 1, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = byteAt(written + i);
    written += put(buffer, bytes);
    const std::uint64_t acked = buffer.acknowledged();
    buffer.acknowledge(acked + (written - acked) * (rand_r(&seed) % 100) / 100);
    if (rand_r(&seed) % 4 == 0) buffer.trim();
    const std::string kept = held(buffer, buffer.acknowledged());
    for (size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i], byteAt(buffer.acknowledged() + i)) << "stream byte "
                                                            << buffer.acknowledged() + i;
    }
  }
  buffer.acknowledge(written);
  buffer.trim();
  struct stat status {};
  ASSERT_EQ(::fstat(buffer.memory().fd(), &status), 0);
  // The header page and the one the next bytes go into.
  EXPECT_LE(status.st_blocks * 512, 2 * 4096) << "of a ring of " << kCapacity;
}

}  // namespace
}  // namespace lumaportd
