// Attaching by key, against the real daemon with a hand-written client: a
// client that sends only a password is served as before, and a key proof
// holds on the connection it was made for and on no other.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "peer/host_key.h"
#include "peer/key_proof.h"
#include "peer/peer_messages.h"
#include "office_share_test.h"
#include "peer_daemon.h"
#include "raw_peer.h"

namespace peer_test {
namespace {

using lumaportd::KeyProof;

class KeyAttachTest : public OfficeShareTest {
 protected:
  // An "attach" with `password` (when not empty) and `proof` (when given).
  static std::string attach(const std::string& password, const std::optional<KeyProof>& proof) {
    lumaportd::AttachRequest request;
    if (!password.empty()) request.password = password;
    lumaportd::PeerMessage message = lumaportd::attachMessage(request);
    if (proof) lumaportd::putKeyProof(message, *proof);
    return lumaportd::encodeMessage(message);
  }

  // Sends `request` on `peer` and gives the answer's members.
  static nlohmann::json answer(RawPeer& peer, const std::string& request) {
    peer.sendMessage(request);
    const std::optional<std::string> reply = peer.receiveMessage();
    EXPECT_TRUE(reply) << "the server hung up";
    return reply ? nlohmann::json::parse(*reply) : nlohmann::json::object();
  }

  // Waits until the server has given the device back after its client left.
  bool givenBack() const {
    return testing_process::waitUntil(
        [&] { return !std::filesystem::exists(server.kernelPath("exported/1-1.2")); });
  }

  const lumaportd::HostKey clientKey{lumaportd::HostKey::Seed()};
};

// As a client of the first version attaches: a password and no key, so the
// answer says nothing of keys and the next attach needs the password again.
TEST_F(KeyAttachTest, AClientWithOnlyAPasswordIsServed) {
  RawPeer peer(sharePort);
  ASSERT_TRUE(peer.handshake());
  const nlohmann::json reply = answer(peer, attach("secret", std::nullopt));
  EXPECT_EQ(reply["type"], "attached") << reply;
  EXPECT_FALSE(reply.contains("key_allowed")) << reply;
}

TEST_F(KeyAttachTest, AProofCopiedToAnotherConnectionIsRefused) {
  std::optional<KeyProof> copied;
  {
    RawPeer first(sharePort);
    ASSERT_TRUE(first.handshake());
    copied = KeyProof::make(clientKey, first.transcript());
    const nlohmann::json reply = answer(first, attach("secret", copied));
    EXPECT_EQ(reply["type"], "attached") << reply;
    EXPECT_EQ(reply["key_allowed"], true) << reply;
  }
  ASSERT_TRUE(givenBack()) << server.log();

  RawPeer replay(sharePort);
  ASSERT_TRUE(replay.handshake());
  const nlohmann::json refused = answer(replay, attach("", copied));
  EXPECT_EQ(refused["code"], "password") << refused;
  EXPECT_EQ(refused["text"], "wrong password for 1-1.2") << refused;

  // The same key, proven on its own connection, needs no password.
  RawPeer own(sharePort);
  ASSERT_TRUE(own.handshake());
  const nlohmann::json reply = answer(own, attach("", KeyProof::make(clientKey, own.transcript())));
  EXPECT_EQ(reply["type"], "attached") << reply;
  EXPECT_EQ(reply["key_allowed"], true) << reply;
}

}  // namespace
}  // namespace peer_test
