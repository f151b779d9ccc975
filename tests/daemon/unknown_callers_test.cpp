// Servers that dial a callback port unasked: each is shown to the front-ends,
// but neither pinned, nor saved, nor held, and only the latest few are
// remembered; the one the user connects is pinned when it dials again.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_session_keeper.h"
#include "control/event_sink.h"
#include "no_import.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "peer/peer_messages.h"
#include "remote/remote_manager.h"
#include "remote/remote_service.h"
#include "temp_dir.h"
#include "wire/protocol.h"

namespace lumaportd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Hands the test the callback port's accepted connections.
class CallbackPort : public ListenerFactory {
 public:
  std::unique_ptr<PortListener> listen(const std::string&, unsigned short,
                                       Accepted accepted) override {
    this->accepted = std::move(accepted);
    return std::make_unique<PortListener>();
  }
  Accepted accepted;
};

class RecordingSink : public EventSink {
 public:
  void send(ClientId, const wire::Message&) override {}
  void broadcast(const wire::Message& event) override { events.push_back(event); }
  int count(const char* type) const {
    int seen = 0;
    for (const wire::Message& event : events) seen += event.at(wire::key::kType) == type;
    return seen;
  }
  std::vector<wire::Message> events;
};

class UnknownCallersTest : public testing::Test {
 protected:
  UnknownCallersTest() {
    remote.add(brannic::Device("TDCallbackServer", "*", kCallbackPort, "TDManualHub",
                               "TDManualPort"),
               [](const wire::Message&) {});
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
  }

  // A server on 127.0.0.`source` dials the callback port and offers its
  // share; `calls` counts the ends of its connections.
  void dialIn(int source) {
    tcp::socket dialler(io);
    dialler.open(tcp::v4());
    dialler.bind(tcp::endpoint(asio::ip::make_address("127.0.0." + std::to_string(source)), 0));
    dialler.connect(acceptor.local_endpoint());
    tcp::socket accepted(io);
    acceptor.accept(accepted);
    callbacks.accepted(std::move(accepted), ConnectionGate::Ticket());
    auto channel = PeerChannel::create(std::move(dialler), "client");
    channel->handshakeAsServer(hostKey, [this, channel](const auto& error) {
      if (error) return;
      PeerShare share;
      share.tcpPort = kCallbackPort;
      share.hub = "usb1";
      share.port = "port1";
      channel->send(offerMessage(share));
      channel->receive([this, channel](const auto& error, const PeerMessage& request) {
        if (error) ++ended;
        if (!error) lastRequest = messageType(request);
      });
    });
  }

  // Runs the loop until `done` holds, for at most 30 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
    return done();
  }

  static brannic::Device offered(int source) {
    return brannic::Device("127.0.0." + std::to_string(source), "*", kCallbackPort, "usb1",
                           "port1");
  }

  static constexpr unsigned short kCallbackPort = 3240;
  asio::io_context io;
  test::TempDir dir;
  RemoteManager ports;
  test::NoImport importer;
  KnownServers known{dir.file("known_servers")};
  CallbackPort callbacks;
  RecordingSink sink;
  Logger logger{[](int, const std::string&) {}};
  int saves = 0;
  HostKey hostKey{HostKey::Seed()};
  VhciDisks noDisks{dir.path()};
  FakeSessionKeeper keeper;
  RemoteService remote{
      {io, ports, importer, noDisks, std::chrono::seconds(60), known, hostKey, callbacks, sink,
       logger, [this] { ++saves; }, keeper}};
  tcp::acceptor acceptor{io, tcp::v4()};
  int ended = 0;
  std::string lastRequest;
};

TEST_F(UnknownCallersTest, AreShownButNotPinnedSavedNorHeldAndOnlyTheLatestAreRemembered) {
  const int callers = 40;
  for (int source = 2; source < 2 + callers; ++source) dialIn(source);
  ASSERT_TRUE(runUntil([&] { return ended == callers; })) << ended << " connections ended";

  EXPECT_EQ(ports.ports().size(), 1u) << "only the callback port is kept";
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(known.pinned("127.0.0.2"));
  EXPECT_FALSE(known.pinned("127.0.0." + std::to_string(1 + callers)));
  EXPECT_EQ(sink.count(wire::event::kRemoteState), 1 + callers);
  const auto listed = remote.ports();
  ASSERT_EQ(listed.size(), 1u + 32u) << "the callback port and the latest callers";
  EXPECT_EQ(sink.count(wire::event::kRemoteDeleted), callers - 32);
  EXPECT_TRUE(sameRemotePort(listed[1].first, offered(2 + callers - 32)));
  EXPECT_TRUE(sameRemotePort(listed.back().first, offered(1 + callers)));

  // Connected by its user, the port is kept, and its server pinned when it
  // dials again and is asked for the device.
  remote.connect(offered(1 + callers), true);
  EXPECT_EQ(ports.ports().size(), 2u);
  EXPECT_FALSE(known.pinned("127.0.0." + std::to_string(1 + callers)));
  dialIn(1 + callers);
  ASSERT_TRUE(runUntil([&] { return lastRequest == peer::type::kAttach; }));
  EXPECT_TRUE(known.pinned("127.0.0." + std::to_string(1 + callers)));
  remote.stop();
}

}  // namespace
}  // namespace lumaportd
