/*
 * Checks how long a PenaltyBox makes an address wait after failures, on a clock that moves only
 * when a test moves it. The box reads now_ through a callback, so a test records failures, adds to
 * now_ and asks again without sleeping. The fixture's box has the default limits; makeBox gives a
 * test one with its own.
 */
#include "peer/penalty_box.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaportd {
namespace {

using std::chrono::milliseconds;

class PenaltyBoxTest : public testing::Test {
 protected:
  PenaltyBox makeBox(PenaltyLimits limits = PenaltyLimits()) {
    return PenaltyBox([this] { return now_; }, limits);
  }

  // Stands before box_ so that it is initialised before the box, whose clock callback reads it.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  PenaltyBox box_ = makeBox();
};

TEST_F(PenaltyBoxTest, AnAddressThatNeverFailedWaitsForNothing) {
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(0));
}

TEST_F(PenaltyBoxTest, EachFailureDoublesTheWaitUpToThirtySeconds) {
  const std::vector<long> expected = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (long wait : expected) {
    box_.failed("192.0.2.7");
    EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(wait));
    now_ += milliseconds(wait);
    EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(0));
  }
}

TEST_F(PenaltyBoxTest, TheWaitRunsDownWithTimeAndRoundsUp) {
  box_.failed("192.0.2.7");
  now_ += milliseconds(200);
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(300));
  // 499.5 ms of the 500 have now passed. The remaining 0.5 ms must show as 1, since 0 would end
  // the wait early.
  now_ += std::chrono::microseconds(299500);
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(1));
}

TEST_F(PenaltyBoxTest, AddressesArePenalisedApart) {
  box_.failed("192.0.2.7");
  box_.failed("192.0.2.7");
  box_.failed("2001:db8::1");
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(1000));
  EXPECT_EQ(box_.delayFor("2001:db8::1"), milliseconds(500));
  EXPECT_EQ(box_.delayFor("192.0.2.8"), milliseconds(0));
}

TEST_F(PenaltyBoxTest, ASuccessClearsTheAddress) {
  box_.failed("192.0.2.7");
  box_.failed("192.0.2.7");
  box_.succeeded("192.0.2.7");
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(0));
  EXPECT_EQ(box_.tracked(), 0u);
  box_.failed("192.0.2.7");
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(500));
}

TEST_F(PenaltyBoxTest, AQuietSpellForgetsTheFailures) {
  for (int i = 0; i < 6; ++i) box_.failed("192.0.2.7");
  now_ += std::chrono::minutes(5) - milliseconds(1);
  box_.failed("192.0.2.8");
  EXPECT_EQ(box_.tracked(), 2u);
  // The first address last failed exactly five minutes ago now, so the next failure, though of
  // another address, drops it.
  now_ += milliseconds(1);
  box_.failed("192.0.2.8");
  EXPECT_EQ(box_.tracked(), 1u);
  box_.failed("192.0.2.7");
  EXPECT_EQ(box_.delayFor("192.0.2.7"), milliseconds(500));
}

TEST_F(PenaltyBoxTest, PastTheCapTheAddressThatFailedLongestAgoGoes) {
  PenaltyLimits limits;
  limits.addresses = 3;
  PenaltyBox box = makeBox(limits);
  for (const char* address : {"a", "b", "c"}) {
    box.failed(address);
    now_ += milliseconds(10);
  }
  box.failed("a");  // now b failed longest ago
  box.failed("d");
  EXPECT_EQ(box.tracked(), 3u);
  EXPECT_EQ(box.delayFor("b"), milliseconds(0));
  // Its second failure set a wait of 1000 ms, so the address kept its count when b was dropped.
  EXPECT_GT(box.delayFor("a"), milliseconds(500));
  EXPECT_GT(box.delayFor("c"), milliseconds(0));
  EXPECT_EQ(box.delayFor("d"), milliseconds(500));
}

}  // namespace
}  // namespace lumaportd
