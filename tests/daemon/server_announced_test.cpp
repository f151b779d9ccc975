// A client whose port is reconnecting dials it at once when its server
// announces itself on the network, rather than at its next try; other
// servers' announcements, and ports the user disconnected, are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fake_session_keeper.h"
#include "fake_discovery.h"
#include "no_events.h"
#include "no_import.h"
#include "kernel/vhci_disks.h"
#include "no_listeners.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "process.h"
#include "remote/announces_host.h"
#include "remote/remote_manager.h"
#include "remote/remote_service.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// A host as the user typed it for a port, an announcement, and whether the two mean the same
// server.
struct HostCase {
  std::string portHost;
  FoundServer server;
  bool matches;
};

class AnnouncesHostTest : public testing::TestWithParam<HostCase> {};

TEST_P(AnnouncesHostTest, ComparesTheTypedHostWithWhatTheAnnouncementGives) {
  EXPECT_EQ(announcesHost(GetParam().server, GetParam().portHost), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, AnnouncesHostTest,
    testing::Values(
        HostCase{"10.99.0.1", {"10.99.0.1", "lab-pi", 7243}, true},
        HostCase{"10.99.0.1", {"fe80::1%eth0", "lab-pi", 7243, {"fe80::1%eth0", "10.99.0.1"}},
                 true},
        HostCase{"FE80::1%eth0", {"fe80::1%eth0", "lab-pi", 7243}, true},
        HostCase{"Lab-Pi", {"10.99.0.1", "lab-pi", 7243}, true},
        HostCase{"lab-pi.local", {"10.99.0.1", "lab-pi", 7243}, true},
        HostCase{"10.99.0.11", {"10.99.0.1", "lab-pi", 7243}, false},
        HostCase{"fe80::1%eth1", {"fe80::1%eth0", "lab-pi", 7243}, false},
        HostCase{"lab-pi.example.org", {"10.99.0.1", "lab-pi", 7243}, false},
        HostCase{"", {"", "", 0}, false}));

class ServerAnnouncedTest : public testing::Test {
 protected:
  ServerAnnouncedTest() { remote.watchForServers(discovery); }
  // `discovery` is declared after `remote` and so destroyed before it; stopping here ends the
  // service while all it was given still exists.
  ~ServerAnnouncedTest() override { remote.stop(); }

  // A port on `host`, where no one listens, added and connected with
  // reconnection.
  brannic::Device connected(const std::string& host) {
    const brannic::Device port("remote:" + host + ":" + std::to_string(closedPort) +
                                   "/usb1/port1.2",
                               false);
    remote.add(port, [](const wire::Message&) {});
    remote.connect(port, true);
    return port;
  }

  // Gives an empty string for a port that is not listed. Callers wrap the result in std::string,
  // since comparing two `const char*` would compare addresses and not text.
  const char* stateOf(const brannic::Device& port) const {
    for (const auto& [listed, state] : remote.ports()) {
      if (sameRemotePort(listed, port)) return state;
    }
    return "";
  }

  // Runs the loop until `done` holds, for at most 30 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // run_for() returns early and leaves the loop stopped when it runs out of work; without
      // restart() the next round would do nothing.
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
    return done();
  }

  // `lines` is never cleared, so the result covers the whole test so far and its size can only
  // grow.
  std::vector<std::string> linesWith(const std::string& text) const {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.find(text) != std::string::npos; });
    return found;
  }

  boost::asio::io_context io;
  test::TempDir dir;
  std::vector<std::string> lines;
  Logger logger{[this](int, const std::string& line) { lines.push_back(line); }};
  RemoteManager ports;
  test::NoImport importer;
  KnownServers known{dir.file("known_servers")};
  HostKey clientKey{HostKey::Seed()};
  test::NoListeners listeners;
  test::NoEvents sink;
  VhciDisks noDisks{dir.path()};
  FakeSessionKeeper keeper;
  // Built from the members above, which therefore have to be declared first; `discovery` follows
  // and is handed over in the fixture's constructor.
  RemoteService remote{{io, ports, importer, noDisks, std::chrono::seconds(60), known, clientKey,
                        listeners, sink, logger, [] {}, keeper}};
  test::FakeDiscovery discovery{io};
  const unsigned short closedPort = testing_process::freeTcpPort();
};

TEST_F(ServerAnnouncedTest, OnlyTheReconnectingPortsOfTheAnnouncedServerAreDialledAtOnce) {
  EXPECT_FALSE(discovery.watching()) << "no port is connected with reconnection yet";
  const brannic::Device dropped = connected("127.0.0.3");
  // Disconnected by the user, so the announcement of its server further down must leave it alone.
  remote.disconnect(dropped);

  const brannic::Device waiting = connected("127.0.0.1");
  const brannic::Device other = connected("127.0.0.2");
  // Both first attempts have to fail before anything is announced: being dialled at once is for
  // ports that are already waiting for their next try.
  ASSERT_TRUE(runUntil([&] {
    return std::string(stateOf(waiting)) == "reconnecting" &&
           std::string(stateOf(other)) == "reconnecting";
  })) << testing::PrintToString(lines);
  ASSERT_TRUE(discovery.watching());

  // Told in this order: those before 127.0.0.1 have been heard when it is.
  discovery.appear({"127.0.0.3", "desk-pc", 7243});
  discovery.appear({"127.0.0.9", "lab-pi", 7243});
  discovery.appear({"127.0.0.1", "office-pc", 7243});
  const std::string dialled = "server 127.0.0.1 is back on the network: connecting " +
                              waiting.asString(false) + " at once";
  ASSERT_TRUE(runUntil([&] { return !linesWith(dialled).empty(); }))
      << testing::PrintToString(lines);
  EXPECT_EQ(linesWith("is back on the network").size(), 1u) << testing::PrintToString(lines);
  EXPECT_EQ(std::string(stateOf(dropped)), "disconnected");
  EXPECT_EQ(std::string(stateOf(other)), "reconnecting");

  // The attempt it started fails as the others did, and the port waits again.
  const std::size_t failures = linesWith("cannot connect to " + waiting.asString(false)).size();
  ASSERT_TRUE(runUntil([&] {
    return linesWith("cannot connect to " + waiting.asString(false)).size() > failures;
  })) << testing::PrintToString(lines);
  EXPECT_EQ(std::string(stateOf(waiting)), "reconnecting");
}

}  // namespace
}  // namespace lumaportd
