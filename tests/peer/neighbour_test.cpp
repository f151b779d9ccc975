// Neighbours on one link, each known to the daemon by its link-local
// address, all in fe80::/64: one neighbour's silent connections and wrong
// passwords keep no other out. The daemon and the neighbours live in a
// network namespace of the test's own, on one end of a veth pair.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crowd.h"
#include "office_share_test.h"
#include "process.h"
#include "raw_peer.h"
#include "test_namespace.h"

namespace peer_test {
namespace {

using Clock = std::chrono::steady_clock;

class NeighbourTest : public OfficeShareTest {
 protected:
  void SetUp() override {
    if (!link_.enter()) GTEST_SKIP() << "network namespaces need root and /usr/sbin/ip";
    ASSERT_TRUE(link_.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
    ASSERT_TRUE(link_.ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(link_.ip({"link", "set", "v1", "up"}));
    for (const char* address : {"fe80::1", "fe80::2", "fe80::3"}) {
      ASSERT_TRUE(link_.ip({"addr", "add", std::string(address) + "/64", "dev", "v0", "nodad"}));
    }
    OfficeShareTest::SetUp();
    // The link comes up on its own time.
    ASSERT_TRUE(testing_process::waitUntil([&] {
      try {
        RawPeer probe(sharePort, kOther, kServer);
        return true;
      } catch (const std::runtime_error&) {
        return false;
      }
    }, 30s));
  }

  void TearDown() override {
    server.stop();
    link_.leave();
  }

  // The answer to an attach with `password` from `source`: its type, or its
  // error code and text; "" when the daemon hung up without one.
  std::string attach(const char* source, const std::string& password) {
    try {
      RawPeer peer(sharePort, source, kServer);
      if (!peer.handshake()) return "";
      peer.sendMessage(R"({"type":"attach","password":")" + password + R"("})");
      const std::optional<std::string> answer = peer.receiveMessage(30s);
      if (!answer) return "";
      const nlohmann::json message = nlohmann::json::parse(*answer);
      if (message.at("type") != "error") return message.at("type");
      return message.at("code").get<std::string>() + ": " + message.at("text").get<std::string>();
    } catch (const std::runtime_error&) {
      return "";
    }
  }

  static constexpr const char* kServer = "fe80::1%v0";
  static constexpr const char* kNoisy = "fe80::2%v0";
  static constexpr const char* kOther = "fe80::3%v0";
  TestNamespace link_{"link"};
};

// 40 connections from one neighbour that send half a hello, refilled as they
// close: another neighbour attaches at its first try.
TEST_F(NeighbourTest, OnesSilentConnectionsKeepNoOtherOut) {
  Crowd crowd({sharePort, {kNoisy}, 40, "LMPT", 60s, 1000}, kServer);
  ASSERT_TRUE(testing_process::waitUntil([&] { return crowd.connected() >= 200; }, 60s));
  EXPECT_EQ(attach(kOther, "secret"), "attached") << server.log();
}

// Six wrong passwords from one neighbour earn it a wait of 16 s; another
// neighbour's right password is checked at once.
TEST_F(NeighbourTest, OnesWrongPasswordsCostNoOtherAWait) {
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(attach(kNoisy, "guess"), "password: wrong password for 1-1.2");
  }
  EXPECT_EQ(attach(kNoisy, "guess"),
            "unavailable: too many wrong passwords from fe80::2%v0: try again in 16 s");
  [[maybe_unused]] const auto start = Clock::now();
  EXPECT_EQ(attach(kOther, "secret"), "attached") << server.log();
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(Clock::now() - start, 10s);
#endif
}

}  // namespace
}  // namespace peer_test
