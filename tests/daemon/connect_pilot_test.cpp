// The connect rules at work on a client: a server that announces itself is
// asked for its shares at once, and the share a rule matches is added and
// connected, logged with its rule; without rules nothing is watched. The
// name a server announces matches no rule's server, a share of a server
// with another key than the rule's is left alone (and the connection never
// sends anything to it), and the rules add at most 16 ports of a server.
#include "fake_session_keeper.h"
#include "remote/connect_pilot.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_discovery.h"
#include "no_events.h"
#include "no_import.h"
#include "no_listeners.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "process.h"
#include "remote/remote_manager.h"
#include "remote/remote_service.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

class ConnectPilotTest : public testing::Test {
 protected:
  // The pilot is stopped first because it works through `remote`. Both stop while all the members
  // they refer to still exist, also when an ASSERT has ended the test early.
  ~ConnectPilotTest() override {
    pilot.stop();
    remote.stop();
  }

  // Writes to the same path each time, so a second call replaces the rules; a pilot already
  // started takes them up on reload(). The path is returned for log lines that name a rule as
  // path:line.
  std::string writeRules(const std::string& text) {
    const std::string path = dir.file("connect.rules");
    testing_process::writeFile(path, text);
    return path;
  }

  // An explore port on 127.0.0.1 that lists `shareCount` shares, nicknamed
  // "office", to each daemon that asks; `asked` counts the messages it gets
  // after the key exchange.
  void serveExplorePort() {
    // The first share gets the port the tests know as `sharePort`, the others get free ones.
    // `shareCount` has to be set before this call.
    sharePorts.push_back(sharePort);
    while (static_cast<int>(sharePorts.size()) < shareCount) {
      sharePorts.push_back(testing_process::freeTcpPort());
    }
    explorePort.open(tcp::v4());
    explorePort.set_option(tcp::acceptor::reuse_address(true));
    explorePort.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                   testing_process::freeTcpPort()));
    explorePort.listen();
    acceptOne();
  }

  void acceptOne() {
    // Each accepted connection queues the next accept, so the server can be asked repeatedly. An
    // error, such as the acceptor being closed, ends the chain.
    explorePort.async_accept([this](const boost::system::error_code& error, tcp::socket peer) {
      if (error) return;
      auto channel = PeerChannel::create(std::move(peer), "client");
      // The handlers hold the channel's shared pointer, which keeps it alive after this function
      // returns.
      channel->handshakeAsServer(serverKey, [this, channel](const auto& error) {
        if (error) return channel->close();
        channel->receive([this, channel](const auto& error, const PeerMessage&) {
          if (error) return channel->close();
          // Counts the message whatever it says, so an attach request would show up here as well
          // as a question for shares. A client that hangs up after the key exchange ends in the
          // error branch above and is not counted.
          ++asked;
          std::vector<PeerShare> shares;
          for (int i = 0; i < shareCount; ++i) {
            PeerShare share;
            share.tcpPort = sharePorts[i];
            share.hub = "usb1";
            // Gives every share its own place: i = 0, 1, 2 become port1.2, port1.3, port1.4.
            share.port = i == 0 ? "port1.2" : "port1." + std::to_string(i + 2);
            share.nick = "office";
            share.vendorId = 0x0781;
            share.productId = 0x5567;
            shares.push_back(share);
          }
          sendAll(channel, sharesMessages(shares));
        });
      });
      acceptOne();
    });
  }

  // Sends the first message and calls itself with the rest once that send has completed, so the
  // messages go out one at a time and in order. With none left it closes the channel. The list is
  // held by value in the handler, as the caller's copy is gone by then.
  static void sendAll(const std::shared_ptr<PeerChannel>& channel,
                      std::vector<PeerMessage> messages) {
    if (messages.empty()) return channel->close();
    const PeerMessage first = messages.front();
    messages.erase(messages.begin());
    channel->send(first, [channel, messages](const auto&) { sendAll(channel, messages); });
  }

  // The explore port's server, announced as `name`.
  FoundServer announced(const std::string& name) const {
    // The address is the server's real one and only the name is the test's choice, so a test can
    // announce a name that poses as another host.
    return {"127.0.0.1", name, explorePort.local_endpoint().port()};
  }

  // Runs the loop until `done` holds, for at most 30 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Runs in slices of 10 ms so that `done` is checked in between. The restart is needed
      // because a loop that ran out of work counts as stopped, and the next run would return at
      // once.
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
    return done();
  }

  // Compares whole lines, so a test has to spell out the full message.
  bool logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  int count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  // As a rule's server, this fixed address and port let the pilot ask without any announcement.
  std::string explorer() const {
    return "127.0.0.1:" + std::to_string(explorePort.local_endpoint().port());
  }

  // Declared first and so destroyed last: the acceptor, `remote` and the pilot all hold on to it.
  // The members below likewise follow the ones they are built from.
  asio::io_context io;
  test::TempDir dir;
  std::vector<std::string> lines;
  Logger logger{[this](int, const std::string& line) { lines.push_back(line); }};
  RemoteManager ports;
  test::NoImport importer;
  KnownServers known{dir.file("known_servers")};
  HostKey clientKey{HostKey::Seed()};
  test::NoListeners listeners;
  test::NoEvents sink;
  int saves = 0;
  VhciDisks noDisks{dir.path()};
  FakeSessionKeeper keeper;
  RemoteService remote{
      {io, ports, importer, noDisks, std::chrono::seconds(60), known, clientKey, listeners, sink,
       logger, [this] { ++saves; }, keeper}};
  test::FakeDiscovery discovery{io};
  // Its rules folder is `dir`, where writeRules() puts connect.rules.
  ConnectPilot pilot{{io, discovery, remote, logger, dir.path().string(), ::geteuid(), known}};
  HostKey serverKey{HostKey::Seed()};
  const std::string serverPrint = fingerprint(serverKey.publicKey());
  // A fingerprint other than the server's, for rules that must not accept it.
  const std::string otherPrint = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  int shareCount = 1;
  std::vector<unsigned short> sharePorts;
  tcp::acceptor explorePort{io};
  // Nothing in the fixture listens here; the tests check that a connection is begun, not that it
  // succeeds.
  const unsigned short sharePort = testing_process::freeTcpPort();
  int asked = 0;
};

TEST_F(ConnectPilotTest, AServerThatAnnouncesItselfIsAskedAtOnceAndItsShareConnected) {
  // The server is given as a pattern, so the rule carries the key as well.
  const std::string rules = writeRules("connect server=127.0.0.* id=0781:5567 key=" +
                                       serverPrint + "\n");
  remote.setObserver(&pilot);
  pilot.start();
  ASSERT_TRUE(discovery.watching());
  serveExplorePort();

  discovery.appear(announced("lab-pi"));
  const std::string device = "remote:127.0.0.1:" + std::to_string(sharePort) +
                             "/usb1/port1.2,nick=office";
  ASSERT_TRUE(runUntil([&] { return logged("connecting " + device + " by rule " + rules + ":1"); }))
      << testing::PrintToString(lines);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(remote.ports().size(), 1u);
  EXPECT_EQ(remote.ports().front().first.asString(false), device);
  // Made by a rule: neither the port nor the connection is saved.
  EXPECT_TRUE(remote.savedPorts().empty());
  EXPECT_TRUE(remote.connections().empty());

  // Announced again: the port is being connected already.
  discovery.appear(announced("lab-pi"));
  // The second announcement does lead to a second question, yet the count of "connecting" lines
  // must stay at one.
  ASSERT_TRUE(runUntil([&] { return asked == 2; }));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("connecting ", 0) == 0; }),
            1);

  // Disconnected and connected again by the user: the user's port, saved.
  const brannic::Device port(device, false);
  // The disconnect ends the rule's hold on the port, so that the connect that follows counts as
  // the user's own.
  remote.disconnect(port);
  remote.connect(port, true);
  EXPECT_EQ(remote.savedPorts().size(), 1u);
  EXPECT_EQ(remote.connections().size(), 1u);
}

TEST_F(ConnectPilotTest, TheNameAServerAnnouncesMatchesNoRulesServer) {
  // Nothing listens on 127.0.0.2's explore port: asking it fails at once.
  writeRules("interval 600\nconnect server=127.0.0.2 nick=office\n");
  logger.setLevel(6);
  pilot.start();
  serveExplorePort();
  // The announcement carries the rule's address as its name but comes from 127.0.0.1. The pilot
  // has to ask the real 127.0.0.2.
  discovery.appear(announced("127.0.0.2"));
  ASSERT_TRUE(runUntil([&] {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      // Only the start is compared, because the reason that follows is the system's own text.
      return line.rfind("connect rules: cannot ask 127.0.0.2 for its shares: ", 0) == 0;
    });
  })) << testing::PrintToString(lines);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(remote.ports().empty());
}

TEST_F(ConnectPilotTest, AServerWithAnotherKeyThanTheRulesIsLeftAloneAndLogged) {
  // Without server= the rule applies to whichever server is found, so the key alone decides.
  const std::string rules = writeRules("connect nick=office key=" + otherPrint + "\n");
  pilot.start();
  serveExplorePort();
  discovery.appear(announced("lab-pi"));
  const std::string refusal = "the key of server 127.0.0.1 is " + serverPrint + ", not " +
                              otherPrint + " as rule " + rules +
                              ":1 names it: it is sent no password and none of its devices is "
                              "attached";
  ASSERT_TRUE(runUntil([&] { return logged(refusal); })) << testing::PrintToString(lines);
  EXPECT_TRUE(remote.ports().empty());
  // Listing its shares pinned nothing.
  EXPECT_FALSE(known.pinned("127.0.0.1"));
}

TEST_F(ConnectPilotTest, AConnectionByRuleSendsNothingToAServerWithAnotherKey) {
  serveExplorePort();
  PeerShare share;
  // The share points at the explore port, so the connection reaches the fake server and is shown
  // `serverKey` instead of the required key.
  share.tcpPort = explorePort.local_endpoint().port();
  share.hub = "usb1";
  share.port = "port1.2";
  share.nick = "office";
  const std::optional<brannic::Device> port =
      remote.connectByRule("127.0.0.1", share, "s3cret", RequiredKey{otherPrint, "r.rules:3"});
  ASSERT_TRUE(port);
  const std::string refusal = "the key of server 127.0.0.1 is " + serverPrint + ", not " +
                              otherPrint +
                              " as rule r.rules:3 names it: it is sent no password and none of "
                              "its devices is attached";
  ASSERT_TRUE(runUntil([&] {
    return logged("cannot connect to " + port->asString(false) + ": " + refusal);
  })) << testing::PrintToString(lines);
  // The refusal is logged as a line of its own as well as inside the "cannot connect" line.
  EXPECT_TRUE(logged(refusal));
  EXPECT_EQ(asked, 0) << "no attach, and so no password, was sent";
  EXPECT_FALSE(known.pinned("127.0.0.1"));
  EXPECT_EQ(remote.ports().front().second, std::string("disconnected")) << "given up at once";
}

TEST_F(ConnectPilotTest, TheRulesAddAtMostSixteenPortsOfAServer) {
  shareCount = 200;  // decoys
  serveExplorePort();
  writeRules("connect server=" + explorer() + " nick=office\n");
  pilot.start();
  // 200 shares match and 16 are added, which leaves 184.
  const std::string full =
      "connect rules: 16 ports of server 127.0.0.1 are as many as the rules add: 184 more shares "
      "that they match are left out";
  ASSERT_TRUE(runUntil([&] { return logged(full); })) << testing::PrintToString(lines);
  EXPECT_EQ(remote.ports().size(), 16u);
  EXPECT_EQ(count(full), 1);
  // Asked again: none added, said once more.
  pilot.reload();
  ASSERT_TRUE(runUntil([&] { return count(full) == 2; })) << testing::PrintToString(lines);
  // The 16 ports from the first round still count towards the limit, so the second adds nothing.
  EXPECT_EQ(remote.ports().size(), 16u);
}

TEST_F(ConnectPilotTest, WithoutRulesNothingIsWatched) {
  writeRules("# nothing yet\n");
  pilot.start();
  EXPECT_FALSE(discovery.watching());
  // A rule without a server depends on the search, so after the reload the pilot has to watch.
  writeRules("connect nick=office key=" + otherPrint + "\n");
  pilot.reload();
  EXPECT_TRUE(discovery.watching());
}

}  // namespace
}  // namespace lumaportd
