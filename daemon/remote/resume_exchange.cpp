/*
 * Sends a server the proof of a session over a new connection and sorts the answer into resumed,
 * no such session, or failed on this connection. askToResume() does the exchange and leaves the
 * meaning of the reply to readResumeReply(), which touches no channel. Both proofs are checked
 * against the transcript of the channel in use.
 */
#include "remote/resume_exchange.h"

#include "peer/peer_protocol.h"

namespace lumaportd {

ResumeOutcome readResumeReply(const PeerMessage& reply, const ResumeSecret& secret,
                              const std::string& transcript) {
  using Kind = ResumeOutcome::Kind;
  try {
    const std::string type = messageType(reply);
    if (type == peer::type::kError) {
      const PeerFailure failure = errorFrom(reply);
      // A reason for the log even when the server gave no text.
      const std::string why = failure.text.empty() ? "error " + failure.code : failure.text;
      // Only the no-session code rules out resuming; any other error code counts as a failure of
      // this connection.
      return {failure.code == peer::code::kNoSession ? Kind::kNoSession : Kind::kFailed, 0, why};
    }
    if (type != peer::type::kResumed) {
      return {Kind::kFailed, 0, "unexpected answer '" + cutText(type, peer::kMaxEchoedText) + "'"};
    }
    const ResumedReply resumed = resumedFrom(reply);
    // Checked before the received count is passed on, so a count without a valid proof never
    // reaches the caller.
    if (!secret.isServerProof(resumed.proof, transcript)) {
      return {Kind::kNoSession, 0, "the server's proof of the session is wrong"};
    }
    return {Kind::kResumed, resumed.received, ""};
  } catch (const wire::DecodeError& bad) {
    return {Kind::kFailed, 0, bad.what()};
  }
}

void askToResume(std::shared_ptr<PeerChannel> channel, const ResumeSecret& secret,
                 std::uint64_t received, std::function<void(const ResumeOutcome&)> done) {
  channel->setDeadline(peer::kHandshakeDeadline);
  channel->send(resumeMessage({secret.id(), secret.clientProof(channel->transcript()), received}));
  // The captured pointer keeps the channel alive until the answer comes.
  channel->receive([channel, secret, done](const auto& error, const PeerMessage& reply) {
    ResumeOutcome outcome = error ? ResumeOutcome{ResumeOutcome::Kind::kFailed, 0, error->text}
                                  : readResumeReply(reply, secret, channel->transcript());
    if (outcome.kind != ResumeOutcome::Kind::kResumed) channel->close();
    done(outcome);
  });
}

}  // namespace lumaportd
