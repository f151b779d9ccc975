// The password gate: one password in flight per source, penalties per source
// (an IPv6 /64 is one), refusals at once rather than waits past the peer's
// deadline, room left in the worker pool, and no hash for a peer that went.
#include "sharing/password_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace lumaportd {
namespace {

using namespace std::chrono_literals;
using Outcome = PasswordGate::Outcome;

// One row of a table of passwords handed in, with the time the peer will still wait for its
// answer.
struct Submission {
  const char* address;
  std::chrono::milliseconds timeLeft;
  const char* refusal;  // "" when admitted
};

// The gate uses the loop, the worker pool and the members its lambdas read, so those are declared
// before it and are ready when it is built.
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
  // The verifier below just compares texts, so "right" is the one good password. An empty optional
  // means the share's hash is not ready yet.
  std::optional<std::string> hash_ = std::string("right");
  // Atomic, because verification runs on a worker thread while the test reads the count.
  std::atomic<int> verified_{0};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  PasswordGate gate_{io_,
                     workers_,
                     1,
                     [this](const std::string&) { return hash_; },
                     [this](const std::string& hash, const std::string& password) {
                       ++verified_;
                       return hash == password;
                     },
                     [this] { return now_; }};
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
  now_ += 600ms;  // its wait is over, its failure not forgotten
  // The first goes straight to the idle worker. The other two queue behind it, and the source that
  // has not failed overtakes the one that has.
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
  // The first check occupies the worker, so this one is still queued and can be withdrawn.
  const PasswordGate::Admission gone = submit("192.0.2.2", "right");
  ASSERT_TRUE(submit("192.0.2.3", "right"));
  EXPECT_TRUE(gate_.cancel(gone.ticket));
  // A ticket can be cancelled once; after that there is nothing left to withdraw.
  EXPECT_FALSE(gate_.cancel(gone.ticket));
  awaitOutcomes(2);
  // Waits for the workers, so that a hash wrongly started for the cancelled check would be
  // counted.
  workers_.finishAll();
  EXPECT_EQ(verified_, 2);
  EXPECT_EQ(outcomes_[1].first, "192.0.2.3");
  // No longer in flight, but penalised as for a wrong password.
  EXPECT_EQ(submit("192.0.2.2", "right", 100ms).refusal,
            "too many wrong passwords from 192.0.2.2: try again in 1 s");
}

TEST_F(PasswordGateTest, AHashUnderWayKeepsItsSourceInFlightUntilItEnds) {
  const PasswordGate::Admission gone = submit("192.0.2.1", "wrong");
  EXPECT_FALSE(gate_.cancel(gone.ticket));  // handed to a worker already
  // Cancelling did not free the source. If it had, a peer could start one hash after another by
  // hanging up.
  EXPECT_FALSE(submit("192.0.2.1", "right", 10s));
  workers_.finishAll();
  // The peer is gone, so its callback is not run. The result still counts: the refusal below is
  // for the wrong password, no longer for one in flight.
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

}  // namespace
}  // namespace lumaportd
