// A channel whose message handler throws: the handler ran once, the
// exception ended that connection alone and was logged, and the loop went on.
// A channel whose last message was still queued when its loop went is freed.
#include "peer/peer_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream_sockets.h"

namespace lumaportd {
namespace {

using boost::asio::ip::tcp;

// The name becomes part of the test's name, so it has to be unique and made of letters and digits;
// raise must throw with the text "boom", which the expected log line ends in.
struct Fault {
  const char* name;
  std::function<void()> raise;
};

class PeerChannelFaultTest : public testing::TestWithParam<Fault> {};

TEST_P(PeerChannelFaultTest, EndsOnlyItsConnection) {
  boost::asio::io_context io;
  test::StreamPair pair = test::tcpLoopbackPair();
  // Both ends run on one io_context and so in this one thread, which is why the callbacks can
  // write calls, logged and clientEnd without a lock.
  auto server = PeerChannel::create(tcp::socket(io, tcp::v4(), pair.releaseA()), "client");
  auto client = PeerChannel::create(tcp::socket(io, tcp::v4(), pair.releaseB()), "server");
  std::vector<std::string> logged;
  Logger log([&](int, const std::string& line) { logged.push_back(line); });
  server->logFaultsTo(log);
  const HostKey hostKey{HostKey::Seed{}};

  int calls = 0;
  std::optional<ChannelError> clientEnd;
  server->handshakeAsServer(hostKey, [&](const auto& error) {
    ASSERT_FALSE(error) << error->text;
    server->receive([&](const auto& error, const PeerMessage&) {
      // Counted before the error is looked at, so a further call that only reported the end of the
      // connection would make it 2.
      ++calls;
      if (!error) GetParam().raise();
    });
  });
  client->handshakeAsClient([&](const auto& error, const PublicKey&) {
    ASSERT_FALSE(error) << error->text;
    client->send(listMessage());
    client->receive([&](const auto& error, const PeerMessage&) { clientEnd = error; });
  });
  // Returns as soon as no work is left; the 60 seconds only keep a connection that never ends from
  // hanging the test.
  io.run_for(std::chrono::seconds(60));

  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(clientEnd);
  EXPECT_EQ(clientEnd->kind, ChannelError::Kind::kClosed);
  // Exactly one line, which names the peer by the label given to create().
  EXPECT_EQ(logged,
            std::vector<std::string>{"dropped the connection with client after a fault: boom"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PeerChannelFaultTest,
    testing::Values(Fault{"RuntimeError", [] { throw std::runtime_error("boom"); }},
                    Fault{"PeerError", [] { throw PeerError(PeerError::Reason::kFrame, "boom"); }},
                    Fault{"DecodeError", [] { throw wire::DecodeError("boom"); }},
                    Fault{"LengthError", [] { throw std::length_error("boom"); }}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// A daemon that stops destroys its loop with whatever writes are still
// queued: a last message's handler must not keep its channel alive then.
TEST(PeerChannelLastMessageTest, AChannelWhoseLoopGoesWithItsLastMessageQueuedIsFreed) {
  std::weak_ptr<PeerChannel> left;
  {
    boost::asio::io_context io;
    test::StreamPair pair = test::tcpLoopbackPair();
    auto server = PeerChannel::create(tcp::socket(io, tcp::v4(), pair.releaseA()), "client");
    auto client = PeerChannel::create(tcp::socket(io, tcp::v4(), pair.releaseB()), "server");
    const HostKey hostKey{HostKey::Seed{}};
    server->handshakeAsServer(hostKey, [](const auto& error) { ASSERT_FALSE(error); });
    client->handshakeAsClient([](const auto& error, const PublicKey&) { ASSERT_FALSE(error); });
    io.run();  // until both hellos are through

    server->send(listMessage());
    server->sendLast(listMessage());  // queued behind the first, which is in flight
    left = server;
  }
  EXPECT_TRUE(left.expired());
}

}  // namespace
}  // namespace lumaportd
