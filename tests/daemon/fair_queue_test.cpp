// The fair queue: sources take turns, however many tickets each has waiting.
#include "work/fair_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaportd {
namespace {

std::vector<std::uint64_t> drain(FairQueue& queue) {
  std::vector<std::uint64_t> order;
  while (std::optional<std::uint64_t> ticket = queue.pop()) order.push_back(*ticket);
  return order;
}

TEST(FairQueue, SourcesTakeTurns) {
  FairQueue queue;
  for (std::uint64_t ticket : {1, 2, 3, 4}) queue.push("192.0.2.7", ticket);
  queue.push("192.0.2.8", 5);
  queue.push("2001:db8::/64", 6);
  queue.push("2001:db8::/64", 7);
  EXPECT_EQ(queue.size(), 7u);
  EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{1, 5, 6, 2, 7, 3, 4}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(FairQueue, ATicketRemovedNeverComesUp) {
  FairQueue queue;
  queue.push("192.0.2.7", 1);
  queue.push("192.0.2.7", 2);
  queue.push("192.0.2.8", 3);
  queue.push("192.0.2.9", 4);
  EXPECT_TRUE(queue.remove(1));
  EXPECT_TRUE(queue.remove(3));  // the source's only ticket: it loses its turn
  EXPECT_FALSE(queue.remove(3));
  EXPECT_FALSE(queue.remove(99));
  EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{2, 4}));
}

}  // namespace
}  // namespace lumaportd
