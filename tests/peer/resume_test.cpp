// Sessions that outlive their connection: two real daemons on loopback, the
// client reaching the server through a recorder that cuts the connection as
// a router that forgets it would. The client resumes the session on a new
// connection and the device stays; nobody else can resume it, neither with
// a recorded resumption nor with a made-up one.
#include <string>

#include <gtest/gtest.h>

#include "raw_peer.h"
#include "two_daemons.h"
#include "wire_recorder.h"

namespace peer_test {
namespace {

int timesLogged(const PeerDaemon& daemon, const std::string& text) {
  const std::string log = daemon.log();
  int found = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

bool logged(const PeerDaemon& daemon, const std::string& text) {
  return testing_process::waitUntil([&] { return timesLogged(daemon, text) > 0; });
}

class ResumeTest : public TwoDaemonsTest {
 protected:
  // Shares the device with `encrypt` and `compress`, and connects it through
  // the recorder; returns the shared device's text.
  std::string connectThroughWire(const char* encrypt, const char* compress) {
    const std::string shared = share(encrypt, compress);
    device = remoteOf(shared, wire.port());
    EXPECT_EQ(client.console({"add", device}).status, 0);
    EXPECT_EQ(client.console({"connect", device}).status, 0);
    EXPECT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
    EXPECT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();
    expectTrafficCarried();
    return shared;
  }

  WireRecorder wire{sharePort};
  std::string device;
};

struct Mode {
  const char* name;
  const char* encrypt;
  const char* compress;
  const char* path;  // as the client's log names it
};

class ResumeModeTest : public ResumeTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(ResumeModeTest, TheDeviceStaysThroughACut) {
  const std::string shared = connectThroughWire(GetParam().encrypt, GetParam().compress);
  EXPECT_TRUE(logged(client, std::string("(") + GetParam().path + ") on virtual port 0"))
      << client.log();

  wire.cut();
  EXPECT_TRUE(logged(client, "resumed the connection to " + device)) << client.log();
  EXPECT_TRUE(logged(server, "resumed the session of 127.0.0.1 from 127.0.0.1")) << server.log();
  EXPECT_TRUE(attached());
  EXPECT_TRUE(exported());
  EXPECT_EQ(client.events().find("reconnecting"), std::string::npos) << client.events();
  EXPECT_EQ(server.events().find("released"), std::string::npos) << server.events();

  // A deliberate end is heard at once, never after a grace time.
  EXPECT_EQ(client.console({"disconnect", device}).status, 0);
  EXPECT_TRUE(server.waitForEvent("released " + shared)) << server.events() << server.log();
  EXPECT_NE(server.log().find("released by 127.0.0.1: the peer ended the session"),
            std::string::npos)
      << server.log();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResumeModeTest,
    ::testing::Values(Mode{"plain", "n", "n", "resumable relay (uncompressed)"},
                      Mode{"encrypted", "y", "n", "resumable relay (uncompressed, encrypted)"},
                      Mode{"compressed", "n", "y", "resumable relay (lz4)"}),
    [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

// A stranger who replays the client's recorded resumption, or offers a
// session id without its keys, is refused, and the session goes on.
TEST_F(ResumeTest, OnlyItsClientResumesASession) {
  connectThroughWire("n", "n");
  wire.cut();
  ASSERT_TRUE(logged(server, "resumed the session of")) << server.log();
  const std::string resumption = wire.fromClient(wire.connections() - 1);

  RawPeer replay(sharePort);
  replay.send(resumption);
  EXPECT_TRUE(replay.hungUp());

  RawPeer stranger(sharePort);
  ASSERT_TRUE(stranger.handshake());
  stranger.sendMessage(R"({"type":"resume","session":"AAAAAAAAAAAAAAAAAAAAAA==",)"
                       R"("proof":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","received":0})");
  const std::optional<std::string> answer = stranger.receiveMessage();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("code":"no_session")"), std::string::npos) << *answer;
  EXPECT_TRUE(stranger.hungUp());

  EXPECT_TRUE(logged(server, "refused to resume a session for 127.0.0.1: no such session"))
      << server.log();
  EXPECT_EQ(timesLogged(server, "resumed the session of"), 1) << server.log();
  EXPECT_TRUE(attached());
  EXPECT_TRUE(exported());
  EXPECT_EQ(client.events().find("reconnecting"), std::string::npos) << client.events();
}

// A server that crashed and started again has no session to resume: the
// client hears so, attaches anew and is connected again.
TEST_F(ResumeTest, ASessionTheServerLostIsAttachedAnew) {
  const std::string shared = connectThroughWire("n", "n");
  server.crash();
  server.start();
  EXPECT_TRUE(logged(client, "was lost and cannot be resumed: no session of " + kBusid +
                                 " to resume"))
      << client.log();
  EXPECT_TRUE(client.waitForEvent("connected " + device, 2)) << client.events() << client.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();
}

}  // namespace
}  // namespace peer_test
