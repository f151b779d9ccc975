// The fair queue: sources take turns, however many tickets each has waiting.
#include "work/fair_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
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

struct AheadCase {
  const char* source;
  std::size_t ahead;
};

// 192.0.2.7 has three waiting, 192.0.2.8 one, the /48 two, taking turns in
// that order.
class FairQueueAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(FairQueueAhead, CountsTheTicketsThatComeUpFirst) {
  FairQueue queue;
  for (std::uint64_t ticket : {1, 2, 3}) queue.push("192.0.2.7", ticket);
  queue.push("192.0.2.8", 4);
  queue.push("2001:db8:1::/48", 5);
  queue.push("2001:db8:1::/48", 6);
  EXPECT_EQ(queue.ahead(GetParam().source), GetParam().ahead);
  // And so it is: the ticket queued now comes up after that many.
  queue.push(GetParam().source, 99);
  const std::vector<std::uint64_t> order = drain(queue);
  EXPECT_EQ(std::find(order.begin(), order.end(), 99) - order.begin(),
            static_cast<std::ptrdiff_t>(GetParam().ahead));
}

INSTANTIATE_TEST_SUITE_P(Sources, FairQueueAhead,
                         testing::Values(AheadCase{"192.0.2.9", 3}, AheadCase{"192.0.2.8", 4},
                                         AheadCase{"2001:db8:1::/48", 6},
                                         AheadCase{"192.0.2.7", 6}));

}  // namespace
}  // namespace lumaportd
