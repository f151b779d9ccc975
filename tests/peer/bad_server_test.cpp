// Servers that misbehave on purpose, written by hand, against the real client
// daemon: each bad answer to an attach ends that attempt with an error the
// user sees, and the daemon goes on.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <lumaport/version.h>

#include "peer_daemon.h"
#include "raw_peer.h"

namespace peer_test {
namespace {

struct BadAnswer {
  const char* name;
  const char* flags;  // of the remote port's device text
  std::string answer;
  std::string error;  // what the client reports after "cannot connect to <device>: "
};

const std::string kAttached =
    R"({"type":"attached","busnum":1,"devnum":7,"speed":3,"comp":false,"codec":"none",)";

TEST(BadServerTest, EachBadAnswerEndsItsAttemptWithAnError) {
  PeerDaemon client("client");
  client.start();
  const std::vector<BadAnswer> answers = {
      {"tls_not_a_bool", "", kAttached + R"("enc":false,"tls":"yes"})",
       "the server sent a bad message: not a bool: tls"},
      {"shared_with_not_a_string", "",
       R"({"type":"error","code":"busy","text":"in use","shared_with":5})",
       "the server sent a bad message: not a string: shared_with"},
      // A connection that reached another share of the same server.
      {"another_share", "", kAttached + R"("enc":false,"busid":"1-1.1","tcp_port":3240})",
       "the server lent 1-1.1 instead of 1-1.2"},
      {"plain_for_an_encrypted_port", ",enc", kAttached + R"("enc":false})",
       "the server would carry it without encryption"},
  };
  for (const BadAnswer& bad : answers) {
    SCOPED_TRACE(bad.name);
    RawListener listener;
    const std::string typed =
        "remote:127.0.0.1:" + std::to_string(listener.port()) + "/usb1/port1.2" + bad.flags;
    const ConsoleRun added = client.console({"add", typed});
    ASSERT_EQ(added.out.rfind("disconnected remote:", 0), 0u) << added.out << added.err;
    const std::string device = added.out.substr(13, added.out.size() - 14);
    client.console({"connect_once", device});

    std::unique_ptr<RawPeer> server = listener.accept();
    ASSERT_TRUE(server->answerHandshake());
    const std::optional<std::string> attach = server->receiveMessage();
    ASSERT_TRUE(attach) << client.log();
    const nlohmann::json request = nlohmann::json::parse(*attach);
    EXPECT_EQ(request.at("busid"), "1-1.2");
    EXPECT_EQ(request.at("tcp_port"), listener.port());
    server->sendMessage(bad.answer);
    EXPECT_TRUE(client.waitForEvent("error: cannot connect to " + device + ": " + bad.error))
        << client.events() << client.log();
    EXPECT_TRUE(server->hungUp());
  }
  EXPECT_EQ(client.console({"version"}).out, "version 'lumaportd " LUMAPORT_VERSION "'\n");
}

}  // namespace
}  // namespace peer_test
