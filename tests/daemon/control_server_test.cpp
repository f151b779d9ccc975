/*
 * Runs a ControlServer on an io_context in a second thread and drives it from the test thread
 * through real socket clients. start() opens the socket before the loop thread begins, so a client
 * can connect as soon as it returns. TearDown posts the close onto that loop and then joins it. A
 * mutex guards the collected log text, which both threads may touch. The last test checks the
 * admission rule by itself, from a table, with no server.
 */
#include "control/control_server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <thread>

#include "control/peer_credentials.h"
#include "temp_dir.h"
#include "wire/protocol.h"
#include "wire_client.h"

namespace lumaportd {
namespace {

// The server on its own event loop thread, with a handler that answers
// get_version and floods the asker on "flood".
class ControlServerTest : public testing::Test {
 protected:
  void start(ControlServer::Admission admit, std::size_t maxQueued) {
    server_ = std::make_unique<ControlServer>(
        io_, logger_, ControlServer::Config{socket_, maxQueued, std::move(admit)},
        [](ClientId client, const wire::Message& request, EventSink& sink) {
          const std::string type = request.at(wire::key::kType);
          if (type == wire::request::kGetVersion) {
            sink.send(client, {{"type", "version"}, {"version", "test"}});
          } else if (type == "flood") {
            // One flood is 200 texts of 1024 bytes, 204800 bytes before framing, over three times
            // the 64 KiB that the slow-reader test allows to be queued.
            for (int i = 0; i < 200; ++i) {
              sink.send(client, {{"type", "message"}, {"text", std::string(1024, 'x')}});
            }
          }
        });
    server_->open();
    loop_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // A test that never called start() has no thread, and joining it would throw.
    if (!loop_.joinable()) return;
    boost::asio::post(io_, [this] {
      server_->close();
      io_.stop();
    });
    loop_.join();
  }

  std::string log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  test::TempDir dir_;
  std::string socket_ = dir_.file("control.sock");
  boost::asio::io_context io_;
  std::mutex mutex_;
  std::string lines_;
  Logger logger_{[this](int, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_ += line + "\n";
  }};
  // Declared after the loop, the logger and the log text it uses, so it is destroyed before them.
  std::unique_ptr<ControlServer> server_;
  std::thread loop_;
};

TEST_F(ControlServerTest, ARefusedPeerIsClosedAndLogged) {
  start([](uid_t) { return false; }, 1 << 20);
  EXPECT_THROW(test::WireClient client(socket_), std::runtime_error);
  // The test itself is the peer, so the logged user is its own effective uid.
  EXPECT_NE(log().find("refused a front-end of user " + std::to_string(::geteuid())),
            std::string::npos)
      << log();
}

TEST_F(ControlServerTest, AClientThatStopsReadingIsDroppedAndTheOthersAreServed) {
  start([](uid_t) { return true; }, 64 << 10);
  test::WireClient stalled(socket_);
  stalled.sendHello();
  test::WireClient other(socket_);
  other.sendHello();
  try {
    for (int i = 0; i < 100; ++i) stalled.send(test::message("flood"));
  } catch (const std::runtime_error&) {
    // The daemon may already have closed the connection.
  }
  EXPECT_TRUE(other.exchange({}).empty());
  EXPECT_TRUE(stalled.closedByDaemon());
  EXPECT_NE(log().find("reads too slowly"), std::string::npos) << log();
  EXPECT_TRUE(other.exchange({}).empty());
}

TEST(PeerAdmission, OnlyRootAndTheDaemonsOwnUser) {
  // The last row shows that a daemon run by root does not admit everyone: peer 65534 is refused.
  struct Case {
    uid_t peer;
    uid_t daemon;
    bool admitted;
  } cases[] = {{0, 0, true}, {0, 1000, true}, {1000, 1000, true},
               {1001, 1000, false}, {65534, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(isAdmittedPeer(c.peer, c.daemon), c.admitted) << c.peer << " " << c.daemon;
  }
}

}  // namespace
}  // namespace lumaportd
