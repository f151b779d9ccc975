// A share remembers at most 64 client keys, and someone who knows its
// password makes attach after attach under fresh keys to push the honest
// client's key out. A key in use stays; a client whose key was pushed out
// after all is asked for its password again instead of giving up.
#include <sodium.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer/host_key.h"
#include "peer/key_proof.h"
#include "peer/peer_messages.h"
#include "raw_peer.h"
#include "two_daemons.h"

namespace peer_test {
namespace {

class KeyEvictionTest : public TwoDaemonsTest {
 protected:
  // Attaches `count` times with the password, each time under a fresh key,
  // and lets the device go each time.
  void attachUnderFreshKeys(int count) {
    for (int i = 0; i < count; ++i) {
      lumaportd::HostKey::Seed seed;
      randombytes_buf(seed.data(), seed.size());
      const lumaportd::HostKey key(seed);
      {
        RawPeer peer(sharePort);
        ASSERT_TRUE(peer.handshake()) << i;
        lumaportd::AttachRequest request;
        request.password = "secret";
        lumaportd::PeerMessage message = lumaportd::attachMessage(request);
        lumaportd::putKeyProof(message, lumaportd::KeyProof::make(key, peer.transcript()));
        peer.sendMessage(lumaportd::encodeMessage(message));
        const std::optional<std::string> reply = peer.receiveMessage();
        ASSERT_TRUE(reply) << i << server.log();
        ASSERT_EQ(nlohmann::json::parse(*reply)["key_allowed"], true) << i << *reply;
      }
      // Given back once the server sees the connection gone.
      ASSERT_TRUE(testing_process::waitUntil([&] { return !exported(); })) << server.log();
    }
  }

  // Restarts the client, which connects by its key or asks for the password.
  void restartClient() {
    client.stop();
    ASSERT_TRUE(testing_process::waitUntil([&] { return !exported(); })) << server.log();
    client.start();
  }

  // How often the server let a client in by a remembered key.
  int keyAttaches() const {
    const std::string log = server.log();
    int seen = 0;
    for (std::size_t at = log.find("proved the remembered key"); at != std::string::npos;
         at = log.find("proved the remembered key", at + 1)) {
      ++seen;
    }
    return seen;
  }
};

TEST_F(KeyEvictionTest, AKeyInUseOutlivesFreshKeysAndAForgottenOneAsksForThePassword) {
  const std::string shared = share("n", "n", "secret");
  const std::string device = addExplored();
  client.console({"connect", device, "secret"});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  ASSERT_TRUE(testing_process::waitUntil([&] {
    return testing_process::readFile(client.stateFile()).find(R"("by_key": true)") !=
           std::string::npos;
  }));

  // Fresh keys on both sides of a restart that uses the honest key: more
  // than the share keeps in all, fewer than it keeps since that use.
  restartClient();
  ASSERT_TRUE(listedConnected(device)) << client.log();
  ASSERT_EQ(keyAttaches(), 1) << server.log();
  client.stop();
  attachUnderFreshKeys(33);
  client.start();
  ASSERT_TRUE(listedConnected(device)) << client.log() << server.log();
  ASSERT_EQ(keyAttaches(), 2) << server.log();
  client.stop();
  attachUnderFreshKeys(33);
  client.start();
  EXPECT_TRUE(listedConnected(device)) << client.log() << server.log();
  EXPECT_EQ(keyAttaches(), 3) << server.log();

  // Unused for 64 fresh keys, the honest key is forgotten: the client asks
  // for the password, waits for it, and takes it.
  client.stop();
  attachUnderFreshKeys(64);
  client.start();
  const std::string forgotten = "error: cannot connect to " + device +
                                ": the server no longer remembers this daemon's key; the "
                                "password is needed again\n"
                                "reconnecting " +
                                device +
                                "\n"
                                "authorization is required for device '" +
                                device + "'\n";
  ASSERT_TRUE(testing_process::waitUntil(
      [&] { return client.events().find(forgotten) != std::string::npos; }))
      << client.events() << client.log();
  EXPECT_EQ(client.console({"ls", "remote"}).out, "reconnecting " + device + "\n");
  const ConsoleRun given = client.console({"connect", device, "secret"});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_TRUE(listedConnected(device)) << client.events() << client.log();
}

}  // namespace
}  // namespace peer_test
