// What a relay's buffers cost: memory for the bytes they hold, given back
// once those are delivered, with the bytes still held intact.
#include <gtest/gtest.h>

#include <cstring>

#include "datapath/paged_memory.h"
#include "datapath/read_buffer.h"
#include "datapath/write_queue.h"

namespace lumaportd {
namespace {

const size_t kPage = PagedMemory::pageSize();

TEST(PagedMemoryTest, CommitsPagesAsWrittenAndGivesBackWholeOnes) {
  PagedMemory memory(16 * kPage);
  EXPECT_EQ(memory.resident(), 0u);

  std::memset(memory.data() + kPage / 2, 'x', 3 * kPage);  // touches pages 0 to 3
  EXPECT_EQ(memory.resident(), 4 * kPage);

  // Pages 1 and 2 lie wholly inside; 0 and 3 only in part, and keep their bytes.
  memory.release(kPage / 2, 3 * kPage);
  EXPECT_EQ(memory.resident(), 2 * kPage);
  EXPECT_EQ(memory.data()[kPage / 2], 'x');
  EXPECT_EQ(memory.data()[3 * kPage + kPage / 2 - 1], 'x');

  memory.release(0, memory.size());
  EXPECT_EQ(memory.resident(), 0u);
  EXPECT_EQ(memory.data()[kPage / 2], 0);  // a page given back reads as zero
}

TEST(PagedMemoryTest, TheLastPartialPageGoesWithTheEndOfTheBlock) {
  PagedMemory memory(2 * kPage + 10);
  std::memset(memory.data(), 'x', memory.size());
  memory.release(kPage, memory.size() - kPage);
  EXPECT_EQ(memory.resident(), kPage);
}

TEST(ReadBufferMemoryTest, TrimKeepsOnlyTheBytesNotYetUsed) {
  ReadBuffer buffer(256 * kPage, 16 * kPage);
  std::memset(buffer.tail(), 'x', 100 * kPage);
  buffer.fill(100 * kPage);
  buffer.consume(90 * kPage);
  buffer.trim();
  EXPECT_LE(buffer.residentBytes(), 10 * kPage);
  EXPECT_EQ(buffer.data()[0], 'x');
  EXPECT_EQ(buffer.data()[10 * kPage - 1], 'x');

  buffer.consume(buffer.size());
  buffer.trim();
  EXPECT_EQ(buffer.residentBytes(), 0u);
}

TEST(WriteQueueMemoryTest, TrimGivesBackTheChunksHoldingNothing) {
  const size_t chunk = 16 * kPage;
  WriteQueue queue(8, chunk);
  for (int i = 0; i < 8; ++i) {
    std::memset(queue.reserve(chunk), 'a' + i, chunk);
    queue.commit(chunk);
  }
  EXPECT_EQ(queue.residentBytes(), 8 * chunk);

  queue.consume(7 * chunk);
  queue.trim();
  EXPECT_EQ(queue.residentBytes(), chunk);
  iovec piece;
  ASSERT_EQ(queue.gather(&piece, 1), 1);
  ASSERT_EQ(piece.iov_len, chunk);
  EXPECT_EQ(static_cast<unsigned char*>(piece.iov_base)[chunk - 1], 'h');

  // Chunks given back are written again as the queue fills once more.
  std::memset(queue.reserve(chunk), 'z', chunk);
  queue.commit(chunk);
  ASSERT_EQ(queue.gather(&piece, 1), 1);
  EXPECT_EQ(static_cast<unsigned char*>(piece.iov_base)[0], 'h');
  EXPECT_EQ(queue.size(), 2 * chunk);
}

}  // namespace
}  // namespace lumaportd
