// The client's side of resuming a session on a new connection: sends
// "resume" with this side's proof and received count, and reads the
// server's "resumed", whose proof must be the session's server's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "peer/peer_channel.h"
#include "peer/peer_messages.h"
#include "peer/resume_secret.h"

namespace lumaportd {

struct ResumeOutcome {
  enum class Kind {
    kResumed,    // the server carries on: replay from `serverReceived`
    kNoSession,  // the server has no such session: it cannot be resumed
    kFailed,     // this connection failed: another may do
  };
  Kind kind = Kind::kFailed;
  std::uint64_t serverReceived = 0;
  std::string why;  // unless resumed
};

// What the server's `reply` to a "resume" on the connection of
// `transcript` means. Never throws for what a server sent.
ResumeOutcome readResumeReply(const PeerMessage& reply, const ResumeSecret& secret,
                              const std::string& transcript);

// Asks the server at the other end of `channel`, whose handshake is done,
// for the session of `secret`, this side having received `received` bytes of
// it. `done` runs once, on the channel's loop; the channel is closed unless
// the session resumed (its socket then goes to the data path).
void askToResume(std::shared_ptr<PeerChannel> channel, const ResumeSecret& secret,
                 std::uint64_t received, std::function<void(const ResumeOutcome&)> done);

}  // namespace lumaportd
