// Password guessing against the real daemon: slow for the guesser only. One
// source has one guess in flight, sources take turns at the hashing, the
// administrator's own share passwords find room, a guesser that hangs up
// costs no hash, and no guess holds its connection past the deadline.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "event_folding.h"
#include "office_share_test.h"
#include "peer_daemon.h"
#include "process.h"
#include "raw_peer.h"
#include "test_namespace.h"

namespace peer_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kInFlight = "another password from 127.0.0.2 is still being checked";

class GuessingTest : public OfficeShareTest {
 protected:
  // A connection from `source` that has sent its attach with `password`.
  std::unique_ptr<RawPeer> guess(const std::string& source, const std::string& password) {
    auto peer = std::make_unique<RawPeer>(sharePort, source);
    EXPECT_TRUE(peer->handshake());
    peer->sendMessage(R"({"type":"attach","password":")" + password + R"("})");
    return peer;
  }

  // The answer's type, or its error code and text ("password: wrong ...");
  // "" when the daemon hung up without one.
  static std::string answerOf(RawPeer& peer) {
    const std::optional<std::string> answer = peer.receiveMessage();
    if (!answer) return "";
    const nlohmann::json message = nlohmann::json::parse(*answer);
    if (message.at("type") != "error") return message.at("type");
    return message.at("code").get<std::string>() + ": " + message.at("text").get<std::string>();
  }

  int logged(const std::string& text) const {
    const std::string log = server.log();
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  bool waitForLogged(const std::string& text, int count) const {
    return testing_process::waitUntil([&] { return logged(text) >= count; }, 60s);
  }

  const std::string wrong = "wrong password for 1-1.2";
};

// 32 guesses at once from one address: one is checked after the penalty its
// first guess earned, the others are refused at once without a hash. (Each
// is sent as soon as its hellos are done: a connection idle after them
// counts as unfinished, and an address may hold only a few of those.)
TEST_F(GuessingTest, GuessesFromOneAddressAreCheckedOneAtATime) {
  EXPECT_EQ(answerOf(*guess("127.0.0.2", "guess")), "password: " + wrong);
  std::vector<std::unique_ptr<RawPeer>> guessers;
  [[maybe_unused]] const auto sent = Clock::now();
  for (int i = 0; i < 32; ++i) guessers.push_back(guess("127.0.0.2", "x"));
  int checked = 0, refused = 0;
  for (auto& guesser : guessers) {
    const std::string answer = answerOf(*guesser);
    if (answer == "password: " + wrong) {
      ++checked;
#ifndef __SANITIZE_ADDRESS__
      EXPECT_GE(Clock::now() - sent, 500ms);  // the penalty went first
#endif
    } else {
      EXPECT_EQ(answer, std::string("unavailable: ") + kInFlight);
      ++refused;
    }
  }
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, 3);  // a few at most, if the machine was slow to send
  EXPECT_EQ(refused, 32 - checked);
  // A source's first refusals are logged; the log folds the rest.
  EXPECT_EQ(logged(kInFlight),
            std::min(refused, static_cast<int>(lumaportd::EventFolding::kSourceBurst)));
  EXPECT_EQ(logged(wrong + " from 127.0.0.2"), 1 + checked);
}

// Guesses from 127.0.0.2-127.0.0.60, each source guessing again as soon as it
// is answered: once each has failed, the administrator's own share of a
// password is answered, and the right password from 127.0.0.1 gets in
// within its deadline, while the storm goes on.
TEST_F(GuessingTest, AStormFromManySourcesKeepsOutNeitherTheClientNorTheAdministrator) {
  std::atomic<bool> over{false};
  std::atomic<int> firstRounds{0};
  std::vector<std::thread> storm;
  for (int host = 2; host <= 60; ++host) {
    storm.emplace_back([&, source = "127.0.0." + std::to_string(host)] {
      for (int round = 0; round < 3 && !over; ++round) {
        answerOf(*guess(source, "guess"));  // an answer, or hung up on at the deadline
        if (round == 0) ++firstRounds;
      }
    });
  }
  const bool underWay = testing_process::waitUntil([&] { return firstRounds == 59; }, 120s);
  const ConsoleRun shared = server.console(
      {"share", std::to_string(testing_process::freeTcpPort()), "1-1.3", "lab", "n", "n", "secret"});
  EXPECT_EQ(shared.status, 0) << shared.err;
  EXPECT_EQ(shared.out.rfind("shared local:1-1.3@", 0), 0u) << shared.out << shared.err;
  [[maybe_unused]] const auto start = Clock::now();
  EXPECT_EQ(answerOf(*guess("127.0.0.1", "secret")), "attached");
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(Clock::now() - start, 10s);  // the handshake deadline
#endif
  over = true;
  for (std::thread& thread : storm) thread.join();
  EXPECT_TRUE(underWay) << server.log();
}

// A guess whose peer hangs up while it waits out its penalty is dropped
// unhashed, and penalised as a wrong one.
TEST_F(GuessingTest, AGuesserThatHangsUpCostsNoHash) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answerOf(*guess("127.0.0.3", "guess")), "password: " + wrong);
  // The penalty is 2 s now, then 4 and 8: time enough to hang up while it runs.
  for (int i = 1; i <= 3; ++i) {
    guess("127.0.0.3", "guess");
    ASSERT_TRUE(waitForLogged("127.0.0.3 closed the connection; its password is not checked", i))
        << server.log();
  }
  EXPECT_EQ(answerOf(*guess("127.0.0.3", "guess")),
            "unavailable: too many wrong passwords from 127.0.0.3: try again in 16 s");
  EXPECT_EQ(logged(wrong + " from 127.0.0.3"), 3);
}

// A guess never holds its connection past the deadline that runs from the
// accept: one that comes when its source's penalty is longer than what is
// left is refused at once with when to try again (or, on a slow machine, the
// deadline has hung up on it already).
TEST_F(GuessingTest, AGuessIsNeverHeldPastTheDeadline) {
  RawPeer late(sharePort, "127.0.0.4");
  [[maybe_unused]] const auto accepted = Clock::now();
  ASSERT_TRUE(late.handshake());
  // 0, 0.5, 1, 2 and 4 s of penalty: 8 s from now on, more than is left.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answerOf(*guess("127.0.0.4", "guess")), "password: " + wrong);
  late.sendMessage(R"({"type":"attach","password":"guess"})");
  const std::string answer = answerOf(late);
  if (!answer.empty()) {
    EXPECT_EQ(answer, "unavailable: too many wrong passwords from 127.0.0.4: try again in 8 s");
  }
  EXPECT_TRUE(late.hungUp());
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(Clock::now() - accepted, 15s);
#endif
  EXPECT_EQ(logged(wrong + " from 127.0.0.4"), 5);
}

// The daemon and its guessers in a network namespace of the test's own,
// whose loopback device holds addresses of two IPv6 /64s.
class GuessingInANamespaceTest : public GuessingTest {
 protected:
  void SetUp() override {
    if (!namespace_.enter()) GTEST_SKIP() << "network namespaces need root and /usr/sbin/ip";
    for (const char* address : {"fd00:1:2:3::1", "fd00:1:2:3::2", "fd00:1:2:3::3", "fd00:1:2:4::1"}) {
      ASSERT_TRUE(namespace_.ip({"addr", "add", std::string(address) + "/64", "dev", "lo", "nodad"}));
    }
    GuessingTest::SetUp();
  }

  void TearDown() override {
    server.stop();
    namespace_.leave();
  }

  TestNamespace namespace_{"guess"};
};

TEST_F(GuessingInANamespaceTest, TheAddressesOfOneSlash64ShareOnePenalty) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answerOf(*guess("fd00:1:2:3::1", "guess")), "password: " + wrong);
  }
  // Another address of the /64 waits out the penalty of 1 s; meanwhile a
  // third is refused at once, and another /64 is not slowed at all.
  const auto sent = Clock::now();
  auto held = guess("fd00:1:2:3::2", "guess");
  EXPECT_EQ(answerOf(*guess("fd00:1:2:3::3", "guess")),
            "unavailable: another password from fd00:1:2:3::/64 is still being checked");
  EXPECT_EQ(answerOf(*guess("fd00:1:2:4::1", "guess")), "password: " + wrong);
  EXPECT_EQ(answerOf(*held), "password: " + wrong);
  EXPECT_GE(Clock::now() - sent, 1s);
}

// A storm of wrong passwords, each from a /64 of fd00:1:2::/48 that has not
// guessed before, 600 at a time: the right password from 127.0.0.1 gets in
// each time within its deadline, and is never charged for the server's queue.
TEST_F(GuessingInANamespaceTest, AStormFromFreshSlash64sOfOneSlash48KeepsNoClientOut) {
  constexpr int kSlash64s = 3000;
  {
    std::string batch;
    for (int i = 0; i < kSlash64s; ++i) {
      batch += "addr add fd00:1:2:" + std::to_string(1000 + i) + "::1/64 dev lo nodad\n";
    }
    testing_process::TempDir directory;
    testing_process::writeFile(directory.file("batch"), batch);
    ASSERT_TRUE(namespace_.ip({"-batch", directory.file("batch")}));
  }
  std::atomic<bool> over{false};
  std::atomic<int> next{0}, sent{0};
  std::vector<std::thread> storm;
  for (int thread = 0; thread < 600; ++thread) {
    storm.emplace_back([&] {
      for (int i = next++; i < kSlash64s && !over; i = next++) {
        const std::string source = "fd00:1:2:" + std::to_string(1000 + i) + "::1";
        // Until it is checked, a guess is made again from the same /64,
        // which stays fresh: refused at the door, or as the server is busy.
        while (!over) {
          try {
            RawPeer guesser(sharePort, source);
            if (guesser.handshake()) {
              guesser.sendMessage(R"({"type":"attach","password":"guess"})");
              ++sent;
              if (answerOf(guesser).rfind("password: ", 0) == 0) break;
            }
          } catch (const std::runtime_error&) {
          }
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  EXPECT_TRUE(testing_process::waitUntil([&] { return sent >= 600; }, 120s));
  for (int i = 0; i < 3; ++i) {
    [[maybe_unused]] const auto start = Clock::now();
    EXPECT_EQ(answerOf(*guess("127.0.0.1", "secret")), "attached") << i;
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(Clock::now() - start, 10s);  // the handshake deadline
#endif
    EXPECT_TRUE(testing_process::waitUntil(
        [&] { return !std::filesystem::exists(server.kernelPath("exported/1-1.2")); }, 30s));
  }
  const bool stormLasted = next < kSlash64s;
  over = true;
  for (std::thread& thread : storm) thread.join();
  EXPECT_TRUE(stormLasted) << "the storm ran out of fresh /64s";
  EXPECT_EQ(logged(wrong + " from 127.0.0.1"), 0);
  EXPECT_EQ(logged("127.0.0.1 did not answer in time"), 0);
}

}  // namespace
}  // namespace peer_test
