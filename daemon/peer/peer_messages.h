// The messages inside sealed frames, coded as on the daemon socket: one JSON
// object with a string "type", strings in UTF-8, unknown members ignored.
// Decoders check every member they read and throw wire::DecodeError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer/key_proof.h"
#include "peer/resume_secret.h"
#include "wire/device_json.h"

namespace lumaportd {

using PeerMessage = nlohmann::json;

// A share as its server describes it: an entry of "shares", or an "offer".
struct PeerShare {
  unsigned short tcpPort = 0;
  std::string hub;
  std::string port;
  std::string name;
  std::string nick;
  bool auth = false;
  bool enc = false;
  bool comp = false;
  std::string sharedWith;
  // What identifies the plugged device; servers of before they were told
  // send none of them.
  std::optional<int> vendorId;
  std::optional<int> productId;
  std::optional<std::string> serial;
};

enum class Codec { kNone, kLz4, kZstd };

// Which share a client means, or a server lends: the share's kernel name on
// the server ("1-1.2") and a TCP port (for a client, the one it dialled).
struct ShareId {
  std::string busid;
  unsigned short tcpPort = 0;
};

// What an "attach" asks for.
struct AttachRequest {
  std::optional<std::string> password;  // only when the client has one
  bool tls = false;                     // the client's kernel has its TLS
  std::optional<ShareId> share;         // clients of before it was named send none
  bool user = false;                    // the client's user asked for it, not a retry
  bool resumable = false;               // the client can resume the session after a cut
};

// What "attached" tells the client: the server's device and how the data
// path carries it.
struct AttachedDevice {
  std::uint32_t busnum = 0;
  std::uint32_t devnum = 0;
  int speed = 0;  // the kernel's enum usb_device_speed
  bool enc = false;
  bool comp = false;
  Codec codec = Codec::kNone;
  bool tls = false;              // both sides switch to the kernel's TLS
  std::optional<ShareId> share;  // servers of before it was named send none
  bool keyAllowed = false;       // the client's key opens the share from now on
  std::optional<SessionId> session = std::nullopt;  // the session can be resumed, under this id
};

// A "resume": which session, the client's proof, and how many bytes of the
// server's stream it has received; a "resumed" answers with the server's
// count and proof.
struct ResumeRequest {
  SessionId session{};
  ResumeProof proof{};
  std::uint64_t received = 0;
};

struct ResumedReply {
  std::uint64_t received = 0;
  ResumeProof proof{};
};

// An "error": a code of peer::code (or one a later version added), a text,
// and with code "busy" the client that holds the device.
struct PeerFailure {
  std::string code;
  std::string text;
  std::string sharedWith;
};

// The first `limit` bytes of `text` or fewer, never ending inside a UTF-8
// sequence.
std::string cutText(std::string_view text, std::size_t limit);
// The kernel name of the port `port` of hub `hub` ("usb1", "port1.2" give
// "1-1.2"); "" when they are not named so.
std::string busIdOf(const std::string& hub, const std::string& port);

// The plaintext of a frame. Bytes of a string that are not UTF-8 go as
// U+FFFD. Throws std::length_error above kMaxPlaintext bytes.
std::string encodeMessage(const PeerMessage& message);
// A frame's plaintext: a JSON object with a string member "type".
PeerMessage decodeMessage(std::string_view plaintext);
std::string messageType(const PeerMessage& message);
// Overwrites every string value in `message` with zeros: for a message that
// held a password, before it is freed.
void wipeMessage(PeerMessage& message);

// Builders and readers of each type. Readers do not look at "type": the
// caller has chosen the reader by it. Builders cut the texts of a share and
// of an error to peer::kMaxText bytes, so that what they build always fits.
PeerMessage listMessage();
// One "shares" message, or several when they do not fit one frame: each
// but the last says that more follow.
std::vector<PeerMessage> sharesMessages(const std::vector<PeerShare>& shares);
std::vector<PeerShare> sharesFrom(const PeerMessage& message);
// Whether another "shares" message follows this one.
bool moreShares(const PeerMessage& message);
PeerMessage offerMessage(const PeerShare& share);
PeerShare offerFrom(const PeerMessage& message);
PeerMessage attachMessage(const AttachRequest& request);
AttachRequest attachFrom(const PeerMessage& message);
// Adds "client_key" and "key_proof" to an "attach".
void putKeyProof(PeerMessage& attach, const KeyProof& proof);
// The proof an "attach" carries, if any: both members or neither, each the
// base64 of a key or a signature.
std::optional<KeyProof> attachKeyProof(const PeerMessage& message);
PeerMessage attachedMessage(const AttachedDevice& device);
AttachedDevice attachedFrom(const PeerMessage& message);
PeerMessage resumeMessage(const ResumeRequest& request);
ResumeRequest resumeFrom(const PeerMessage& message);
PeerMessage resumedMessage(const ResumedReply& reply);
ResumedReply resumedFrom(const PeerMessage& message);
PeerMessage errorMessage(const PeerFailure& failure);
PeerFailure errorFrom(const PeerMessage& message);

}  // namespace lumaportd
