#include "peer/resume_secret.h"

#include <gtest/gtest.h>

#include <string>

#include "peer/ephemeral_key.h"

namespace lumaportd {
namespace {

// Both sides' keys of one connection, as the handshake gives them.
struct Connection {
  SessionKeys client;
  SessionKeys server;
};

Connection connection() {
  const EphemeralKey client = EphemeralKey::generate();
  const EphemeralKey server = EphemeralKey::generate();
  return {*clientSessionKeys(client, server.publicKey()),
          *serverSessionKeys(server, client.publicKey())};
}

const std::string kTranscript = "the hellos of a new connection";

TEST(ResumeSecretTest, OnlyTheTwoPartiesOfTheSessionProveIt) {
  const Connection attached = connection();
  const ResumeSecret server = ResumeSecret::forServer(attached.server);
  const ResumeSecret client = ResumeSecret::forClient(server.id(), attached.client);

  EXPECT_TRUE(server.isClientProof(client.clientProof(kTranscript), kTranscript));
  EXPECT_TRUE(client.isServerProof(server.serverProof(kTranscript), kTranscript));

  // A proof of another connection, the other side's proof sent back, or a
  // proof by the keys of another session.
  EXPECT_FALSE(server.isClientProof(client.clientProof("other hellos"), kTranscript));
  EXPECT_FALSE(server.isClientProof(server.serverProof(kTranscript), kTranscript));
  EXPECT_FALSE(client.isServerProof(client.clientProof(kTranscript), kTranscript));
  const ResumeSecret stranger = ResumeSecret::forClient(server.id(), connection().client);
  EXPECT_FALSE(server.isClientProof(stranger.clientProof(kTranscript), kTranscript));
}

TEST(ResumeSecretTest, EachSessionHasItsOwnId) {
  const Connection attached = connection();
  EXPECT_NE(ResumeSecret::forServer(attached.server).id(),
            ResumeSecret::forServer(attached.server).id());
}

}  // namespace
}  // namespace lumaportd
