/*
 * Checks that key events are matched against a fixed cycle of codes, so that a lost, doubled or
 * foreign key shows as a break in the order.
 */
#include "key_counter.h"

#include <gtest/gtest.h>

#include <vector>

namespace soak {
namespace {

const std::vector<int> kCycle = {30, 48, 46, 32, 18};

// Presses and releases each key, in order of `presses` (places in the cycle).
KeyCounter typed(const std::vector<std::size_t>& presses) {
  KeyCounter counter(kCycle);
  for (std::size_t place : presses) {
    counter.pressed(kCycle[place % kCycle.size()]);
    counter.released(kCycle[place % kCycle.size()]);
  }
  return counter;
}

TEST(KeyCounter, CountsKeysInOrderRoundTheCycle) {
  const KeyCounter counter = typed({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(counter.presses(), 12u);
  EXPECT_EQ(counter.releases(), 12u);
  EXPECT_TRUE(counter.clean());
}

TEST(KeyCounter, ReportsALostPress) {
  const KeyCounter counter = typed({0, 1, 3, 4});
  EXPECT_EQ(counter.lost(), 1u);
  // Four presses arrive, yet the count is 5: the skipped third place, code 46, is included.
  EXPECT_EQ(counter.presses(), 5u);
  EXPECT_FALSE(counter.clean());
  EXPECT_FALSE(counter.firstTrouble().empty());
}

TEST(KeyCounter, ReportsADoubledPress) {
  KeyCounter counter(kCycle);
  counter.pressed(30);
  counter.released(30);
  counter.pressed(30);
  // Taken as a repeat of 30, not as four lost presses that would lead round to 30 again.
  EXPECT_EQ(counter.doubled(), 1u);
  EXPECT_EQ(counter.presses(), 1u);
}

TEST(KeyCounter, ReportsAForeignKeyAndAReleaseOfNoHeldKey) {
  KeyCounter counter(kCycle);
  counter.pressed(99);
  counter.released(48);
  EXPECT_EQ(counter.wrong(), 2u);
  EXPECT_EQ(counter.presses(), 0u);
}

}  // namespace
}  // namespace soak
