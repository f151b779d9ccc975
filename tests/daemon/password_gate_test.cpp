// The password gate: one password in flight per source, penalties per source
// (an IPv6 /64 is one), refusals at once rather than waits past the peer's
// deadline, room left in the worker pool, and no hash for a peer that went.
#include "sharing/password_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace lumaportd {
namespace {

using namespace std::chrono_literals;
using Outcome = PasswordGate::Outcome;

struct Submission {
  const char* address;
  std::chrono::milliseconds timeLeft;
  std::string refusal;  // "" when admitted
};

class PasswordGateTest : public testing::Test {
 protected:
  PasswordGate::Admission submit(const std::string& address, std::string password,
                                 std::chrono::milliseconds timeLeft = 10s) {
    // The callback runs later, from the loop, so it keeps its own copy of the address. It notes
    // the address as submitted, not the source it was counted under.
    return gate_.submit(address, "1-1.2", keepSecret(password), timeLeft,
                        [this, address](Outcome outcome, const std::string&) { outcomes_.push_back({address, outcome}); });
  }

  // Rows go in from top to bottom and affect each other: an admitted one stays in flight for the
  // rows after it and later adds an outcome.
  void expectSubmissions(const std::vector<Submission>& table) {
    for (const Submission& row : table) {
      EXPECT_EQ(submit(row.address, "guess", row.timeLeft).refusal, row.refusal) << row.address;
    }
  }

  // Runs the loop until `count` outcomes are in, or a generous bound passed.
  void awaitOutcomes(std::size_t count) {
    // An io_context that has stopped runs nothing more until it is restarted.
    io_.restart();
    // Without this the loop would run out of work and return at once while a worker is still
    // hashing.
    auto busy = boost::asio::make_work_guard(io_);
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (outcomes_.size() < count && std::chrono::steady_clock::now() < bound) {
      // Short slices let the time bound be checked even when nothing arrives.
      io_.run_one_for(100ms);
    }
    ASSERT_EQ(outcomes_.size(), count);
  }

  boost::asio::io_context io_;
  WorkerPool workers_{io_, 1, 4};
  std::optional<std::string> hash_ = std::string("right");
  // Moves the gate's clock on; a hash does so by `hashTakes_`, on its worker.
  void advance(std::chrono::steady_clock::duration by) { now_ = now_.load() + by; }

  std::atomic<int> verified_{0};
  std::atomic<std::chrono::steady_clock::time_point> now_{
      std::chrono::steady_clock::time_point(std::chrono::hours(1))};
  std::atomic<std::chrono::steady_clock::duration> hashTakes_{
      std::chrono::steady_clock::duration(0)};
  std::promise<void> slowDone_;  // lets a hash of the password "slow" end
  std::shared_future<void> slow_ = slowDone_.get_future().share();
  PasswordGate gate_{io_,
                     workers_,
                     1,
                     [this](const std::string&) { return hash_; },
                     [this](const std::string& hash, const std::string& password) {
                       ++verified_;
                       if (password == "slow") slow_.wait();
                       advance(hashTakes_);
                       return hash == password;
                     },
                     [this] { return now_.load(); }};
  std::vector<std::pair<std::string, Outcome>> outcomes_;
};

TEST_F(PasswordGateTest, ASourceHasOnePasswordInFlight) {
  ASSERT_TRUE(submit("192.0.2.7", "right"));
  ASSERT_TRUE(submit("2001:db8:1:2::1", "right"));
  expectSubmissions({
      {"192.0.2.7", 10s, "another password from 192.0.2.7 is still being checked"},
      {"::ffff:192.0.2.7", 10s, "another password from 192.0.2.7 is still being checked"},
      {"2001:db8:1:2::99", 10s, "another password from 2001:db8:1:2::/64 is still being checked"},
      {"192.0.2.8", 10s, ""},
      {"2001:db8:1:3::1", 10s, ""},
  });
  // Two from the start and the two admitted rows; the three refused ones bring no outcome.
  awaitOutcomes(4);
  EXPECT_TRUE(submit("192.0.2.7", "right"));
}

TEST_F(PasswordGateTest, APenaltyCountsForTheWholeSourceAndIsNeverWaitedOutPastTheDeadline) {
  ASSERT_TRUE(submit("2001:db8:1:2::1", "wrong"));
  awaitOutcomes(1);
  EXPECT_EQ(outcomes_[0].second, Outcome::kWrong);
  // Real time, because now_ stands still in this test and cannot show how long the wait took.
  const auto start = std::chrono::steady_clock::now();
  expectSubmissions({
      {"2001:db8:1:2::2", 100ms, "too many wrong passwords from 2001:db8:1:2::/64: try again in 1 s"},
      {"2001:db8:1:3::1", 100ms, ""},
      {"2001:db8:1:2::3", 10s, ""},
  });
  // The penalty is longer than 100 ms, so the first row is refused at once. The second is another
  // /64 and owes nothing. The third has time to spare, so it is held back and answered last.
  awaitOutcomes(3);
  EXPECT_EQ(outcomes_[1].first, "2001:db8:1:3::1");
  EXPECT_EQ(outcomes_[2].first, "2001:db8:1:2::3");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);  // its penalty, waited out
}

TEST_F(PasswordGateTest, PeersLeaveRoomInTheWorkerPoolAndAreAnsweredInTurn) {
  const std::vector<std::string> sources = {"192.0.2.1", "192.0.2.2", "192.0.2.3",
                                            "192.0.2.4", "192.0.2.5", "192.0.2.6"};
  for (const std::string& source : sources) ASSERT_TRUE(submit(source, "wrong"));
  // Six checks are waiting, yet the gate gives the pool no more than one at a time and queues the
  // rest itself. That is why the three jobs below still find room.
  EXPECT_LE(workers_.pending(), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(workers_.submit([] { return WorkerPool::Completion(); }));
  }
  awaitOutcomes(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(outcomes_[i].first, sources[i]);
}

TEST_F(PasswordGateTest, SourcesThatFailedLatelyWaitBehindFirstTries) {
  ASSERT_TRUE(submit("192.0.2.1", "wrong"));
  awaitOutcomes(1);
  advance(600ms);  // its wait is over, its failure not forgotten
  for (const char* source : {"192.0.2.2", "192.0.2.1", "192.0.2.3"}) {
    ASSERT_TRUE(submit(source, "right"));
  }
  awaitOutcomes(4);
  EXPECT_EQ(outcomes_[1].first, "192.0.2.2");  // was hashing already
  EXPECT_EQ(outcomes_[2].first, "192.0.2.3");
  EXPECT_EQ(outcomes_[3].first, "192.0.2.1");
}

TEST_F(PasswordGateTest, ACheckWhosePeerWentIsNeverHashed) {
  ASSERT_TRUE(submit("192.0.2.1", "right"));
  const PasswordGate::Admission gone = submit("192.0.2.2", "right");
  ASSERT_TRUE(submit("192.0.2.3", "right"));
  EXPECT_TRUE(gate_.cancel(gone.ticket, true));
  EXPECT_FALSE(gate_.cancel(gone.ticket, true));
  awaitOutcomes(2);
  workers_.finishAll();
  EXPECT_EQ(verified_, 2);
  EXPECT_EQ(outcomes_[1].first, "192.0.2.3");
  // No longer in flight, but penalised as for a wrong password.
  EXPECT_EQ(submit("192.0.2.2", "right", 100ms).refusal,
            "too many wrong passwords from 192.0.2.2: try again in 1 s");
}

TEST_F(PasswordGateTest, AHashUnderWayKeepsItsSourceInFlightUntilItEnds) {
  const PasswordGate::Admission gone = submit("192.0.2.1", "wrong");
  EXPECT_FALSE(gate_.cancel(gone.ticket, true));  // handed to a worker already
  EXPECT_FALSE(submit("192.0.2.1", "right", 10s));
  workers_.finishAll();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_EQ(submit("192.0.2.1", "right", 100ms).refusal,
            "too many wrong passwords from 192.0.2.1: try again in 1 s");
}

TEST_F(PasswordGateTest, ACheckWaitsForTheSharesOwnHash) {
  hash_ = std::nullopt;
  ASSERT_TRUE(submit("192.0.2.1", "right"));
  // Gives the check every chance to run too early before the count is read.
  workers_.finishAll();
  io_.poll();
  EXPECT_EQ(verified_, 0);
  // Set before hashReady(), which makes the gate look the hash up again for the share that
  // submit() names.
  hash_ = "right";
  gate_.hashReady("1-1.2");
  awaitOutcomes(1);
  EXPECT_EQ(outcomes_[0].second, Outcome::kRight);
}

// A check whose time ran out while it waited in this server's queue is no
// wrong password: its source may try again at once.
TEST_F(PasswordGateTest, ATimeOutInTheQueueIsNoWrongPassword) {
  ASSERT_TRUE(submit("192.0.2.1", "slow"));
  const PasswordGate::Admission late = submit("192.0.2.2", "right");
  ASSERT_TRUE(late);
  EXPECT_TRUE(gate_.cancel(late.ticket, false));
  EXPECT_TRUE(submit("192.0.2.2", "right", 100ms)) << "penalised";
  slowDone_.set_value();
  awaitOutcomes(2);
}

// Fresh /64s of one /48 share one turn: another network's check comes
// second, however many of theirs wait.
TEST_F(PasswordGateTest, FreshSlash64sOfOneSlash48ShareOneTurn) {
  ASSERT_TRUE(submit("2001:db8:1:1::1", "slow"));
  for (const char* storm : {"2001:db8:1:2::1", "2001:db8:1:3::1", "2001:db8:1:4::1"}) {
    ASSERT_TRUE(submit(storm, "guess"));
  }
  ASSERT_TRUE(submit("192.0.2.1", "right"));
  slowDone_.set_value();
  awaitOutcomes(5);
  EXPECT_EQ(outcomes_[1].first, "2001:db8:1:2::1");
  EXPECT_EQ(outcomes_[2].first, "192.0.2.1");
  EXPECT_EQ(outcomes_[2].second, Outcome::kRight);
}

// Hashes take 1 s and one runs at a time: a check is refused at once, with
// when to try again, when the hashes ahead of it would outlast its peer's
// time; a first try is not held up by retries.
TEST_F(PasswordGateTest, ACheckThatCannotBeServedInTimeIsRefusedAtOnce) {
  hashTakes_ = std::chrono::seconds(1);
  ASSERT_TRUE(submit("192.0.2.9", "wrong"));  // measures the hashing time, and fails
  awaitOutcomes(1);
  hashTakes_ = std::chrono::steady_clock::duration(0);
  advance(600ms);  // 192.0.2.9's penalty is over, its failure not forgotten
  ASSERT_TRUE(submit("192.0.2.1", "slow"));
  const std::string busy = "the server is busy checking passwords: try again in ";
  expectSubmissions({
      {"192.0.2.9", 3s, ""},              // a retry: 2 s, behind the hash under way
      {"192.0.3.1", 1500ms, busy + "2 s"},  // the hash under way and the retry
      {"192.0.3.1", 2500ms, ""},          // a first try, ahead of the retry
      {"192.0.4.1", 2500ms, busy + "3 s"},
      {"192.0.4.1", 3500ms, ""},
  });
  slowDone_.set_value();
  awaitOutcomes(5);
  EXPECT_EQ(outcomes_[2].first, "192.0.3.1");
  EXPECT_EQ(outcomes_[4].first, "192.0.2.9");
}

// A check still waiting when its hash could no longer end in time is
// refused then, as busy, rather than left for its deadline to cut.
TEST_F(PasswordGateTest, ACheckLeftWaitingIsRefusedBeforeItsTimeIsUp) {
  ASSERT_TRUE(submit("192.0.2.1", "slow"));
  ASSERT_TRUE(submit("192.0.2.2", "right", 400ms));
  awaitOutcomes(1);
  EXPECT_EQ(outcomes_[0], std::make_pair(std::string("192.0.2.2"), Outcome::kBusy));
  EXPECT_EQ(gate_.busyRefusal(), "the server is busy checking passwords: try again in 1 s");
  EXPECT_TRUE(submit("192.0.2.2", "right", 100ms)) << "penalised";
  slowDone_.set_value();
  awaitOutcomes(3);
}

}  // namespace
}  // namespace lumaportd
