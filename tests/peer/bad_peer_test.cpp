// Peers that misbehave on purpose, against the real daemon: each costs only
// its own connection, and everyone else goes on being served.
#include <gtest/gtest.h>
#include <lumaport/version.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "office_share_test.h"
#include "peer_daemon.h"
#include "raw_peer.h"

namespace peer_test {
namespace {

class BadPeerTest : public OfficeShareTest {
 protected:
  // A well-behaved peer still gets through the handshake and is answered.
  void expectServed() {
    RawPeer peer(sharePort);
    ASSERT_TRUE(peer.handshake());
    peer.sendMessage(R"({"type":"attach","password":"wrong"})");
    const std::optional<std::string> answer = peer.receiveMessage();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("\"password\""), std::string::npos) << *answer;
    const ConsoleRun version = server.console({"version"});
    EXPECT_EQ(version.out, "version 'lumaportd " LUMAPORT_VERSION "'\n");
  }

};

struct Misbehaviour {
  const char* name;
  bool handshakeFirst;
  std::string bytes;
};

class MisbehavingPeerTest : public BadPeerTest,
                            public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingPeerTest, IsHungUpOnAndOthersAreServed) {
  RawPeer peer(sharePort);
  if (GetParam().handshakeFirst) {
    ASSERT_TRUE(peer.handshake());
  }
  peer.send(GetParam().bytes);
  EXPECT_TRUE(peer.hungUp());
  expectServed();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, MisbehavingPeerTest,
    ::testing::Values(
        Misbehaviour{"garbage", false, "GET / HTTP/1.1\r\nHost: x\r\n\r\n0123456789"},
        Misbehaviour{"wrong_version", false, std::string("LMPT\x09", 5) + std::string(32, 'k')},
        // Announces 2 GiB: refused on the header alone, nothing allocated.
        Misbehaviour{"oversized_frame", true, std::string("\x7f\xff\xff\xff", 4)},
        Misbehaviour{"forged_frame", true, std::string("\x00\x00\x00\x20", 4) + std::string(32, 'x')},
        // Half a hello, then nothing: the handshake deadline ends it.
        Misbehaviour{"stalled_handshake", false, "LMPT"}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

struct BadMessage {
  const char* name;
  std::string message;
  std::string answer;  // the error before the hang-up; {port} is the share's TCP port
};

class BadMessageTest : public BadPeerTest, public ::testing::WithParamInterface<BadMessage> {
 protected:
  std::string withPort(std::string text) const {
    const std::string mark = "{port}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), std::to_string(sharePort));
    }
    return text;
  }
};

// Read before any password is checked, each costs only its own connection.
TEST_P(BadMessageTest, IsAnsweredWithAnErrorAndHungUpOn) {
  RawPeer peer(sharePort);
  ASSERT_TRUE(peer.handshake());
  peer.sendMessage(withPort(GetParam().message));
  const std::optional<std::string> answer = peer.receiveMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, withPort(GetParam().answer));
  EXPECT_TRUE(peer.hungUp());
  expectServed();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessageTest,
    ::testing::Values(
        BadMessage{"tls_not_a_bool", R"({"type":"attach","tls":"yes"})",
                   R"({"code":"protocol","text":"not a bool: tls","type":"error"})"},
        BadMessage{"password_not_a_string", R"({"type":"attach","password":5})",
                   R"({"code":"protocol","text":"not a string: password","type":"error"})"},
        BadMessage{"busid_not_a_string", R"({"type":"attach","busid":[],"tcp_port":{port}})",
                   R"({"code":"protocol","text":"not a string: busid","type":"error"})"},
        // Its type is echoed back, cut so that the answer fits a frame.
        BadMessage{"huge_unknown_type", R"({"type":")" + std::string(65500, 'x') + R"("})",
                   R"({"code":"version","text":"unknown request ')" + std::string(64, 'x') +
                       R"('","type":"error"})"},
        // As after a redirect from the port of the share the client meant.
        BadMessage{"another_share", R"({"type":"attach","busid":"1-1.1","tcp_port":{port}})",
                   R"({"code":"protocol","text":"the attach names 1-1.1 on TCP port {port}, )"
                   R"(but this is 1-1.2 on TCP port {port}","type":"error"})"}),
    [](const ::testing::TestParamInfo<BadMessage>& info) { return info.param.name; });

// A nickname longer than a frame: the share is listed with it cut, on its
// own port and on the explore port.
TEST_F(BadPeerTest, AShareWithAHugeNicknameIsListedWithItCut) {
  const std::string nick(70000, 'n');
  const ConsoleRun shared =
      server.console({"share", std::to_string(sharePort), "1-1.2", nick, "n", "n", "secret"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  for (const unsigned short port : {sharePort, server.explorePort()}) {
    RawPeer peer(port);
    ASSERT_TRUE(peer.handshake());
    peer.sendMessage(R"({"type":"list"})");
    const std::optional<std::string> answer = peer.receiveMessage();
    ASSERT_TRUE(answer) << server.log();
    const nlohmann::json shares = nlohmann::json::parse(*answer).at("shares");
    ASSERT_EQ(shares.size(), 1u) << *answer;
    EXPECT_EQ(shares[0].at("nick"), nick.substr(0, 1024));
  }
  expectServed();
}

TEST_F(BadPeerTest, ACutConnectionCostsNothing) {
  {
    RawPeer peer(sharePort);
    peer.send("LMPT\x01");
  }
  {
    RawPeer peer(sharePort);
    ASSERT_TRUE(peer.handshake());
  }
  expectServed();
}

// Far more half-open connections than a listener takes: the excess is
// closed, the rest ends at the handshake deadline, the daemon stays responsive
// meanwhile, and a real peer gets in afterwards.
TEST_F(BadPeerTest, ManyHalfOpenConnectionsAreBounded) {
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int i = 0; i < 64; ++i) crowd.push_back(std::make_unique<RawPeer>(sharePort));
  const ConsoleRun version = server.console({"version"});
  EXPECT_EQ(version.out, "version 'lumaportd " LUMAPORT_VERSION "'\n");
  for (auto& peer : crowd) EXPECT_TRUE(peer->hungUp(60s));
  expectServed();
}

// Guesses from one address (127.0.0.2) are slowed down; a peer from another
// address and the front-ends are answered as usual meanwhile, and guesses
// waiting for their answer do not make the device look in use.
TEST_F(BadPeerTest, AGuessingStormSlowsOnlyTheGuesser) {
  auto guess = [this](int n) {
    auto guesser = std::make_unique<RawPeer>(sharePort, "127.0.0.2");
    EXPECT_TRUE(guesser->handshake());
    guesser->sendMessage(R"({"type":"attach","password":"guess)" + std::to_string(n) + R"("})");
    return guesser;
  };
  // After a first wrong guess, the next one waits out a penalty before it is
  // looked at; those sent meanwhile are refused at once.
  EXPECT_TRUE(guess(0)->receiveMessage());
  std::vector<std::unique_ptr<RawPeer>> guessers;
  for (int i = 1; i < 12; ++i) guessers.push_back(guess(i));
  // The console's own default wait: what a user at the server meets. The
  // sanitizers make the daemon several times slower than anyone runs it, so
  // there the wait is timed in the normal build only.
  for (int i = 0; i < 3; ++i) {
    testing_process::Command command;
#ifdef __SANITIZE_ADDRESS__
    command.argv = {LUMAPORTC_PATH, "-t", "1000", "version"};
#else
    command.argv = {LUMAPORTC_PATH, "version"};
#endif
    command.env = {{"LUMAPORT_SOCKET", server.socketPath()}};
    EXPECT_EQ(testing_process::run(command).out, "version 'lumaportd " LUMAPORT_VERSION "'\n");
  }
  expectServed();
  // The guess that waited out the penalty has its answer.
  EXPECT_TRUE(guessers.front()->receiveMessage());
}

// Attaches that each name a new bus id, as an unauthenticated peer may send
// them as fast as it likes, from one address and from addresses of many
// /24s that rotate far past what the log follows at once.
struct LogFlood {
  const char* name;
  std::function<std::string(int attach)> address;
};

class LogFloodTest : public BadPeerTest, public ::testing::WithParamInterface<LogFlood> {
 protected:
  // Floods for `lasting`; how many attaches were answered.
  int flood(std::chrono::seconds lasting) {
    const auto end = std::chrono::steady_clock::now() + lasting;
    int answered = 0;
    while (std::chrono::steady_clock::now() < end) {
      RawPeer peer(sharePort, GetParam().address(attaches_));
      if (!peer.handshake()) continue;
      peer.sendMessage(R"({"type":"attach","busid":"9-)" + std::to_string(attaches_++) +
                       R"(","tcp_port":)" + std::to_string(sharePort) + "}");
      if (peer.receiveMessage()) ++answered;
    }
    return answered;
  }

  int attaches_ = 0;
};

TEST_P(LogFloodTest, WritesABoundedLog) {
  const std::size_t before = server.log().size();
  // The first lines of the flood are written in full.
  flood(2s);
  const std::size_t afterBurst = server.log().size();
  const auto start = std::chrono::steady_clock::now();
  const int answered = flood(9s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t after = server.log().size();
  RecordProperty("attaches_per_second", static_cast<int>(answered / seconds));
  RecordProperty("log_bytes_per_second", static_cast<int>((after - afterBurst) / seconds));
  EXPECT_GE(answered, 50) << "hardly a flood";
  // An hour at this pace: under 1.8 MB.
  EXPECT_LT(static_cast<double>(after - afterBurst) / seconds, 500.0) << server.log();
  EXPECT_LT(after - before, 16u * 1024u) << server.log();
  EXPECT_NE(server.log().find(" more like this"), std::string::npos) << server.log();
  expectServed();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, LogFloodTest,
    ::testing::Values(LogFlood{"one_address", [](int) { return std::string("127.0.0.3"); }},
                      LogFlood{"many_addresses",
                               [](int attach) {
                                 return "127." + std::to_string(10 + attach / 200 % 200) + "." +
                                        std::to_string(attach % 200) + "." +
                                        std::to_string(1 + attach % 7);
                               }}),
    [](const ::testing::TestParamInfo<LogFlood>& info) { return info.param.name; });

}  // namespace
}  // namespace peer_test
