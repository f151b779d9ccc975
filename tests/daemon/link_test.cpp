// The transitions of one remote port's link, on a loop the test runs itself:
// a server that takes the connection and drops it at once (so every attempt
// fails and is counted), and one that takes it and never says a word (so a
// dial is still in flight).
#include "remote/link.h"

#include "fake_session_keeper.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/vhci_disks.h"
#include "no_import.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "port_holder.h"
#include "remote/disk_timeout_raiser.h"
#include "remote/server_reach.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using State = Link::State;

// Writes down what the link reports, as the front-ends would see it.
class HeardLink : public LinkListener {
 public:
  void shown(const Link& link) override { heard.push_back(link.wireText()); }
  void failure(const Link&, const std::string&) override { heard.push_back("error"); }
  void passwordWanted(const Link&) override { heard.push_back("password"); }
  void changed() override {}

  std::vector<std::string> heard;
};

class LinkTest : public testing::Test {
 protected:
  // Takes every connection and closes it at once.
  void serveDropping() {
    dropping.open(tcp::v4());
    dropping.bind({asio::ip::make_address("127.0.0.1"), 0});
    dropping.listen();
    acceptAndDrop();
  }

  void acceptAndDrop() {
    dropping.async_accept([this](const boost::system::error_code& error, tcp::socket peer) {
      if (error) return;
      ++dials;
      peer.close();
      acceptAndDrop();
    });
  }

  std::shared_ptr<Link> linkTo(unsigned short port, const std::string& reverseHost = "") {
    brannic::Device device("127.0.0.1", reverseHost, port, "usb1", "1.2");
    return std::make_shared<Link>(Link::Parts{io, importer, diskTimeouts, reach, clientKey,
                                              std::chrono::seconds(60), false, logger, listener,
                                              keeper},
                                  device);
  }

  static Link::Request request(bool reconnect) {
    Link::Request asked;
    asked.reconnect = reconnect;
    asked.password = "secret";
    return asked;
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(10ms);
    }
    return done();
  }

  void runFor(std::chrono::milliseconds span) {
    io.restart();
    io.run_for(span);
  }

  asio::io_context io;
  test::TempDir dir;
  Logger logger{[](int, const std::string&) {}};
  test::NoImport importer;
  VhciDisks noDisks{dir.path()};
  DiskTimeoutRaiser diskTimeouts{noDisks, std::chrono::seconds(60), logger};
  KnownServers known{dir.file("known_servers")};
  ServerReach reach{io, known, logger};
  HostKey clientKey{HostKey::Seed()};
  HeardLink listener;
  FakeSessionKeeper keeper;
  tcp::acceptor dropping{io};
  int dials = 0;
};

// An attempt that fails: what the link becomes, and whether it tries again.
struct FailedAttempt {
  const char* name;
  bool reconnect;
  State next;
  std::vector<std::string> heard;
  bool password;  // still kept
};

class FailedAttemptTest : public LinkTest, public testing::WithParamInterface<FailedAttempt> {};

TEST_P(FailedAttemptTest, LeadsToItsNextState) {
  const FailedAttempt& expected = GetParam();
  serveDropping();
  auto link = linkTo(dropping.local_endpoint().port());
  link->start(request(expected.reconnect));
  EXPECT_EQ(link->state(), State::kDialing);
  ASSERT_TRUE(runUntil([&] { return link->state() != State::kDialing; }));
  EXPECT_EQ(link->state(), expected.next);
  EXPECT_EQ(listener.heard, expected.heard);
  EXPECT_EQ(link->wanted(), expected.next != State::kIdle);
  EXPECT_EQ(link->password().empty(), !expected.password);
  EXPECT_EQ(dials, 1);
  if (!expected.reconnect) return;
  // The back-off expires: one more dial, shown as it was.
  ASSERT_TRUE(runUntil([&] { return dials == 2 && link->state() == State::kBackingOff; }));
  EXPECT_EQ(listener.heard, expected.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedAttemptTest,
    testing::Values(
        FailedAttempt{"once", false, State::kIdle, {"connecting", "error", "disconnected"}, false},
        FailedAttempt{"again", true, State::kBackingOff, {"connecting", "reconnecting"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, AnExpiryDueWhenTheLinkStoppedIsDropped) {
  serveDropping();
  auto link = linkTo(dropping.local_endpoint().port());
  link->start(request(true));
  ASSERT_TRUE(runUntil([&] { return link->state() == State::kBackingOff; }));
  // The back-off is due before the loop runs again.
  std::this_thread::sleep_for(Backoff::kFirst + 200ms);
  link->stop();
  EXPECT_EQ(link->state(), State::kIdle);
  runFor(2 * Backoff::kFirst);
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(link->state(), State::kIdle);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"connecting", "reconnecting",
                                                      "disconnecting", "disconnected"}));
  EXPECT_TRUE(link->password().empty());
}

TEST_F(LinkTest, AStopDuringADialDropsItsAnswerAndIsSafeTwice) {
  test::PortHolder silent(true);
  auto link = linkTo(silent.port());
  link->start(request(true));
  runFor(200ms);  // connected; the key exchange waits for the server
  EXPECT_EQ(link->state(), State::kDialing);
  link->stop();
  link->stop();
  EXPECT_EQ(listener.heard,
            (std::vector<std::string>{"connecting", "disconnecting", "disconnected"}));
  runFor(500ms);
  EXPECT_EQ(link->state(), State::kIdle);
  EXPECT_EQ(listener.heard.size(), 3u);
}

TEST_F(LinkTest, ALinkGoneBeforeItsAnswerIsNotCalled) {
  serveDropping();
  auto link = linkTo(dropping.local_endpoint().port());
  link->start(request(false));
  link.reset();
  ASSERT_TRUE(runUntil([&] { return dials == 1; }));
  runFor(300ms);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"connecting"}));
}

TEST_F(LinkTest, AReversePortAwaitsItsServersCall) {
  auto link = linkTo(3241, "*");
  link->start(request(true));
  EXPECT_EQ(link->state(), State::kAwaitingCall);
  EXPECT_FALSE(link->waitsForAnnouncement());
  link->stop();
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"connecting", "disconnecting",
                                                      "disconnected"}));
}

}  // namespace
}  // namespace lumaportd
