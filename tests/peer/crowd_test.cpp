// Crowds of connections that never finish their handshake, or hold every
// connection a daemon takes: an honest peer still gets through, and the
// daemon stays itself.
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <lumaport/version.h>

#include "crowd.h"
#include "peer/client_handshake.h"
#include "peer_daemon.h"
#include "process.h"
#include "raw_peer.h"

namespace peer_test {
namespace {

using Clock = std::chrono::steady_clock;

// A peer that sends its hello and asks for the list of shares; whether it
// was answered.
bool listed(unsigned short port) {
  try {
    RawPeer peer(port);
    if (!peer.handshake()) return false;
    peer.sendMessage(R"({"type":"list"})");
    const std::optional<std::string> answer = peer.receiveMessage(30s);
    return answer && answer->find("\"shares\"") != std::string::npos;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A USB/IP client that asks for the device list; whether it was answered.
bool usbipListed(unsigned short port) {
  try {
    RawPeer client(port);
    client.send(std::string("\x01\x11\x80\x05\x00\x00\x00\x00", 8));
    const std::optional<std::string> reply = client.receive(12, 30s);
    return reply && reply->substr(0, 4) == std::string("\x01\x11\x00\x05", 4);
  } catch (const std::runtime_error&) {
    return false;
  }
}

class CrowdTest : public ::testing::Test {
 public:
  PeerDaemon server{"server"};
  const unsigned short sharePort = testing_process::freeTcpPort();

 protected:
  void SetUp() override {
    server.serveUsbip();
    server.start();
    const ConsoleRun shared =
        server.console({"share", std::to_string(sharePort), "1-1.2", "office", "n", "n"});
    ASSERT_EQ(shared.status, 0) << shared.err;
  }

  bool waitForCrowd(const Crowd& crowd, int connections) {
    return testing_process::waitUntil([&] { return crowd.connected() >= connections; }, 60s);
  }
};

struct Listener {
  const char* name;
  std::function<unsigned short(const CrowdTest&)> port;
  std::function<bool(unsigned short)> served;
};

class OneSourceCrowdTest : public CrowdTest, public ::testing::WithParamInterface<Listener> {};

// 40 connections from 127.0.0.2 that send half a hello, refilled as they
// close: a peer from 127.0.0.1 is served at its first try, within 10 s.
TEST_P(OneSourceCrowdTest, DoesNotKeepAnotherSourceOut) {
  const unsigned short port = GetParam().port(*this);
  Crowd crowd({port, {"127.0.0.2"}, 40, "LMPT", 60s, 1000});
  // Beyond the first 40: the daemon has been closing and the crowd refilling.
  ASSERT_TRUE(waitForCrowd(crowd, 200));
  const auto start = Clock::now();
  EXPECT_TRUE(GetParam().served(port));
  EXPECT_LT(Clock::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, OneSourceCrowdTest,
    ::testing::Values(
        Listener{"share", [](const CrowdTest& test) { return test.sharePort; }, listed},
        Listener{"explore", [](const CrowdTest& test) { return test.server.explorePort(); },
                 listed},
        Listener{"usbip", [](const CrowdTest& test) { return test.server.usbipPort(); },
                 usbipListed}),
    [](const ::testing::TestParamInfo<Listener>& info) { return info.param.name; });

// Four such connections from each of 127.0.0.2 to 127.0.0.100, more than the
// daemon lets wait at once: the honest peer gets through with retries
// within a minute.
TEST_F(CrowdTest, ManySourcesSlowAnHonestPeerDownButDoNotLockItOut) {
  const unsigned short port = server.explorePort();
  Crowd crowd({port, loopbackRange(2, 100), 4, "LMPT", 90s, 1000});
  ASSERT_TRUE(waitForCrowd(crowd, 800));
  EXPECT_TRUE(testing_process::waitUntil([port] { return listed(port); }, 60s));
}

// A daemon that may open 24 files, so few that with the dozen it holds at
// rest the connections it takes bring it to its limit, and crowds of 297 connections from 99 addresses
// that send their hello: the front-ends are still answered, the explore port
// serves again once a crowd has gone, a stop during one saves the state, and
// the log stays short.
TEST(DescriptorFloodTest, TheDaemonKeepsItsControlSocketStateAndLog) {
  PeerDaemon server("server");
  server.limitOpenFiles(24);
  server.start();
  const unsigned short port = server.explorePort();
  const std::string hello = lumaportd::ClientHandshake("127.0.0.1").hello();
  auto flood = [&] {
    auto crowd =
        std::make_unique<Crowd>(Crowd::Plan{port, loopbackRange(2, 100), 3, hello, 60s, 1000});
    // Every connection made once: the daemon holds what it takes, and the
    // rest waits in its backlog or is refused and made again.
    EXPECT_TRUE(testing_process::waitUntil([&] { return crowd->connected() >= 297; }, 60s));
    return crowd;
  };
  {
    auto crowd = flood();
    const ConsoleRun version = server.console({"version"});
    EXPECT_EQ(version.out, "version 'lumaportd " LUMAPORT_VERSION "'\n") << version.err;
  }
  EXPECT_TRUE(testing_process::waitUntil([port] { return listed(port); }, 30s));
  {
    auto crowd = flood();
    std::filesystem::remove(server.stateFile());
    server.stop();
  }
  EXPECT_TRUE(std::filesystem::exists(server.stateFile())) << server.log();
  EXPECT_EQ(server.log().find("cannot save the state"), std::string::npos) << server.log();
  std::istringstream log(server.log());
  int lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_LT(lines, 50) << server.log();
}

}  // namespace
}  // namespace peer_test
