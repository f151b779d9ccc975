/*
 * Runs a dialer on an io_context that the test itself drives, against a loopback port with no
 * listener. The dialer's callbacks only count and the logger collects its lines, so the tests
 * judge it by `due`, `reached` and the exact text logged. Timers and connects complete only while
 * a test runs the loop.
 */
#include "sharing/reverse_dialer.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace lumaportd {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

constexpr auto kLongestWait = 30s;

// A loopback port that was free a moment ago: nothing answers there.
unsigned short closedPort(boost::asio::io_context& io) {
  // Port 0 lets the kernel pick a free one. The acceptor closes on return, so a later connect to
  // that port is refused at once instead of timing out.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

class ReverseDialerTest : public testing::Test {
 protected:
  ReverseDialerTest()
      : logger([this](int, const std::string& line) { lines.push_back(line); }),
        dialer(ReverseDialer::create({io, hostKey, logger, "1-1",
                                      [this](std::shared_ptr<PeerChannel>) { ++reached; },
                                      [this] { ++due; }})) {
    logger.setLevel(7);
  }

  void runUntil(const std::function<bool()>& done) {
    // Each step below waits at most 100 ms, so the deadline is checked even when no handler runs.
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
  }

  // The members down to `due` come before `dialer`, whose creation uses them, and so they outlive
  // it.
  boost::asio::io_context io;
  HostKey hostKey{HostKey::Seed()};
  std::vector<std::string> lines;
  Logger logger;
  int reached = 0;
  int due = 0;
  std::shared_ptr<ReverseDialer> dialer;
};

TEST_F(ReverseDialerTest, AHostThatDoesNotAnswerIsDialledAgainAfterTheBackOff) {
  const unsigned short port = closedPort(io);
  dialer->dial("127.0.0.1", port);
  runUntil([&] { return due == 1; });
  ASSERT_EQ(due, 1);
  EXPECT_EQ(reached, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "reverse share of 1-1: cannot reach 127.0.0.1: Connection refused; "
                      "dialling again in 1 s");

  // Each failure doubles the next wait, until a carried session.
  dialer->redial("again");
  // The refused connect waited 1 s and "again", the second failure in a row, 2 s; carried() puts
  // "once more" back to 1 s.
  dialer->carried();
  dialer->redial("once more");
  EXPECT_EQ(lines.at(1), "reverse share of 1-1: again; dialling again in 2 s");
  EXPECT_EQ(lines.at(2), "reverse share of 1-1: once more; dialling again in 1 s");
}

TEST_F(ReverseDialerTest, ADiallerDroppedWhileItWaitsDialsNoMore) {
  dialer->redial("its client was disconnected by the user");
  dialer.reset();
  // 1500 ms is past the first wait of 1 s, so a timer that outlived the dialer would have raised
  // `due` by now.
  io.run_for(1500ms);
  EXPECT_EQ(due, 0);
}

TEST_F(ReverseDialerTest, ATryUnderWayIsDroppedByTheNextWait) {
  dialer->dial("127.0.0.1", closedPort(io));
  dialer->redial("the share changed");
  runUntil([&] { return due == 1; });
  // A little longer, so that a late failure of the dropped try would still reach the log.
  io.run_for(200ms);
  // Only the wait's own line: the dropped try's failure is not reported.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "reverse share of 1-1: the share changed; dialling again in 1 s"});
  EXPECT_EQ(due, 1);
}

}  // namespace
}  // namespace lumaportd
