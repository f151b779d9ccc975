// What lets the two parties of a session resume it on a new connection, and
// nobody else: the session's id, which the server chose and named in
// "attached", and a key that only the two of them can derive (from the
// server-to-client session key of the connection that attached). A side
// proves it holds the key by a keyed hash of its own context and the
// SHA-256 of the new connection's hellos, so a proof copied from one
// connection is worthless on any other.
#pragma once

#include <array>
#include <string_view>

#include "peer/peer_protocol.h"
#include "peer/secret.h"
#include "peer/session_keys.h"

namespace lumaportd {

using SessionId = std::array<unsigned char, peer::kSessionIdSize>;
using ResumeProof = std::array<unsigned char, peer::kResumeProofSize>;

class ResumeSecret {
 public:
  // The server's, with a fresh random id; `keys` are its keys of the
  // connection that attached.
  static ResumeSecret forServer(const SessionKeys& keys);
  // The client's, for the id the server named; `keys` as above, its own.
  static ResumeSecret forClient(const SessionId& id, const SessionKeys& keys);

  // The secret as a session's record keeps it, for a restarted daemon, and
  // made again from it.
  static ResumeSecret restored(const SessionId& id, const Secret<peer::kKeySize>& key);
  const Secret<peer::kKeySize>& key() const { return key_; }

  const SessionId& id() const { return id_; }

  // `transcript` is the new connection's ClientHello followed by its
  // ServerHello, as sent.
  ResumeProof clientProof(std::string_view transcript) const;
  ResumeProof serverProof(std::string_view transcript) const;
  // Compared in constant time.
  bool isClientProof(const ResumeProof& proof, std::string_view transcript) const;
  bool isServerProof(const ResumeProof& proof, std::string_view transcript) const;

 private:
  ResumeSecret(const SessionId& id, const Secret<peer::kKeySize>& serverToClient);
  explicit ResumeSecret(const SessionId& id) : id_(id) {}
  ResumeProof proof(const char* context, std::string_view transcript) const;

  SessionId id_;
  Secret<peer::kKeySize> key_;
};

}  // namespace lumaportd
