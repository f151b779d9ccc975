// Crowds of connections that never finish their handshake, or hold every
// connection a daemon takes: an honest peer still gets through, and the
// daemon stays itself.
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <lumaport/version.h>

#include "crowd.h"
#include "peer/client_handshake.h"
#include "peer/host_key.h"
#include "peer/key_proof.h"
#include "peer/peer_messages.h"
#include "peer_daemon.h"
#include "process.h"
#include "raw_peer.h"
#include "test_namespace.h"

namespace peer_test {
namespace {

using Clock = std::chrono::steady_clock;

// A peer from `source` that sends its hello and asks for the list of
// shares; whether it was answered.
bool listedFrom(unsigned short port, const std::string& source) {
  try {
    RawPeer peer(port, source);
    if (!peer.handshake()) return false;
    peer.sendMessage(R"({"type":"list"})");
    const std::optional<std::string> answer = peer.receiveMessage(30s);
    return answer && answer->find("\"shares\"") != std::string::npos;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool listed(unsigned short port) { return listedFrom(port, "127.0.0.1"); }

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

struct IdleFlood {
  const char* name;
  std::vector<std::string> sources;  // IPv6 ones are made in a namespace of the test's own
  bool exploredAtFirstTry;           // or with retries
};

void PrintTo(const IdleFlood& flood, std::ostream* out) { *out << flood.name; }

// Floods of connections that send their hello and then nothing, 64 from
// each source, as many as a daemon that may open 1,024 files would hold:
// a client that proved its remembered key attaches at its first try each
// time, and explore is served.
class IdleFloodTest : public ::testing::TestWithParam<IdleFlood> {
 protected:
  void SetUp() override {
    if (GetParam().sources.front().find(':') != std::string::npos) {
      if (!namespace_.enter()) GTEST_SKIP() << "network namespaces need root and /usr/sbin/ip";
      for (const std::string& address : GetParam().sources) {
        ASSERT_TRUE(namespace_.ip({"addr", "add", address + "/64", "dev", "lo", "nodad"}));
      }
    }
    server.limitOpenFiles(1024);
    server.start();
    const ConsoleRun shared =
        server.console({"share", std::to_string(sharePort), "1-1.2", "office", "n", "n", "secret"});
    ASSERT_EQ(shared.status, 0) << shared.err;
  }

  void TearDown() override {
    server.stop();
    namespace_.leave();
  }

  // An attach from 127.0.0.1 with `password` (when not empty) and a proof
  // of the client's key; the answer's type, "" when the daemon hung up.
  std::string attachByKey(const std::string& password) {
    try {
      RawPeer peer(sharePort);
      if (!peer.handshake()) return "";
      lumaportd::AttachRequest request;
      if (!password.empty()) request.password = password;
      lumaportd::PeerMessage message = lumaportd::attachMessage(request);
      lumaportd::putKeyProof(message, lumaportd::KeyProof::make(clientKey, peer.transcript()));
      peer.sendMessage(lumaportd::encodeMessage(message));
      const std::optional<std::string> answer = peer.receiveMessage(30s);
      if (!answer) return "";
      const std::string type = nlohmann::json::parse(*answer).at("type");
      // The device is given back once this client has gone.
      return type;
    } catch (const std::runtime_error&) {
      return "";
    }
  }

  bool givenBack() const {
    return testing_process::waitUntil(
        [&] { return !std::filesystem::exists(server.kernelPath("exported/1-1.2")); }, 30s);
  }

  TestNamespace namespace_{"flood"};
  PeerDaemon server{"server"};
  const unsigned short sharePort = testing_process::freeTcpPort();
  const lumaportd::HostKey clientKey{lumaportd::HostKey::Seed()};
};

TEST_P(IdleFloodTest, AKeyClientAndExploreAreServed) {
  ASSERT_EQ(attachByKey("secret"), "attached");
  ASSERT_TRUE(givenBack()) << server.log();
  const std::string hello = lumaportd::ClientHandshake("127.0.0.1").hello();
  Crowd crowd({sharePort, GetParam().sources, 64, hello, 180s, 1000});
  // Beyond the first fill: the daemon has been closing and the crowd refilling.
  ASSERT_TRUE(testing_process::waitUntil([&] { return crowd.connected() >= 1000; }, 60s));
  int attached = 0, explored = 0;
  for (int round = 0; round < 6; ++round) {
    if (attachByKey("") == "attached") ++attached;
    EXPECT_TRUE(givenBack()) << server.log();
    const unsigned short port = server.explorePort();
    if (GetParam().exploredAtFirstTry
            ? listedFrom(port, "127.0.0.9")
            : testing_process::waitUntil([port] { return listedFrom(port, "127.0.0.9"); }, 60s)) {
      ++explored;
    }
  }
  EXPECT_EQ(attached, 6);
  EXPECT_EQ(explored, 6);
}

std::vector<std::string> slash64sOfOneSlash48(int count) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= count; ++i) addresses.push_back("fd00:1:2:" + std::to_string(i) + "::1");
  return addresses;
}

std::vector<std::string> slash24s(int count) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= count; ++i) addresses.push_back("127.1." + std::to_string(i) + ".1");
  return addresses;
}

INSTANTIATE_TEST_SUITE_P(
    Floods, IdleFloodTest,
    ::testing::Values(IdleFlood{"addresses_of_one_network", loopbackRange(1, 12, "127.1.0."), true},
                      IdleFlood{"slash64s_of_one_slash48", slash64sOfOneSlash48(12), true},
                      IdleFlood{"many_networks", slash24s(12), false}),
    [](const ::testing::TestParamInfo<IdleFlood>& info) { return info.param.name; });

}  // namespace
}  // namespace peer_test
