/*
 * Builds one session's secrets for both sides and has the client read a series of server replies.
 * A proof the server made over this connection's transcript resumes the session; the other replies
 * end as kNoSession or kFailed, with a reason.
 */
#include "remote/resume_exchange.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaportd {
namespace {

using Kind = ResumeOutcome::Kind;

const std::string kTranscript = "the hellos of the new connection";

TEST(ResumeExchangeTest, OnlyTheServersProofResumes) {
  // The same session's secrets on both sides, as the attach made them.
  SessionKeys serverKeys, clientKeys;
  // One direction's key is held at both ends, so the server's send key and the client's receive
  // key get the same byte.
  serverKeys.send.data()[0] = clientKeys.receive.data()[0] = 7;
  const ResumeSecret server = ResumeSecret::forServer(serverKeys);
  const ResumeSecret client = ResumeSecret::forClient(server.id(), clientKeys);

  const ResumeOutcome resumed =
      readResumeReply(resumedMessage({42, server.serverProof(kTranscript)}), client, kTranscript);
  EXPECT_EQ(resumed.kind, Kind::kResumed);
  EXPECT_EQ(resumed.serverReceived, 42u);

  struct Case {
    const char* name;
    PeerMessage reply;
    Kind kind;
    std::string why;
  };
  // The first two proofs are genuine but made over another transcript or by the wrong side, so
  // neither a replay nor an echo resumes. Of the error replies, only the code "no_session" gives
  // kNoSession.
  const Case cases[] = {
      {"another connection's proof", resumedMessage({42, server.serverProof("other hellos")}),
       Kind::kNoSession, "the server's proof of the session is wrong"},
      {"the client's own proof sent back", resumedMessage({42, client.clientProof(kTranscript)}),
       Kind::kNoSession, "the server's proof of the session is wrong"},
      {"no session", errorMessage({"no_session", "no session of 1-1.2 to resume", ""}),
       Kind::kNoSession, "no session of 1-1.2 to resume"},
      {"another error", errorMessage({"unavailable", "1-1.2 is no longer shared", ""}),
       Kind::kFailed, "1-1.2 is no longer shared"},
      {"another answer", attachedMessage({}), Kind::kFailed, "unexpected answer 'attached'"},
      {"a bad member", decodeMessage(R"({"type":"resumed","received":-1,"proof":""})"),
       Kind::kFailed, "member out of range: received"},
  };
  // Secret and transcript are those of the successful read above, so the reply alone decides the
  // outcome.
  for (const Case& c : cases) {
    const ResumeOutcome outcome = readResumeReply(c.reply, client, kTranscript);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.why, c.why) << c.name;
  }
}

}  // namespace
}  // namespace lumaportd
