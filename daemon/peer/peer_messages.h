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
};

enum class Codec { kNone, kLz4, kZstd };

// What "attached" tells the client: the server's device and how the data
// path carries it.
struct AttachedDevice {
  std::uint32_t busnum = 0;
  std::uint32_t devnum = 0;
  int speed = 0;  // the kernel's enum usb_device_speed
  bool enc = false;
  bool comp = false;
  Codec codec = Codec::kNone;
};

// An "error": a code of peer::code (or one a later version added) and a text.
struct PeerFailure {
  std::string code;
  std::string text;
};

// The plaintext of a frame. Bytes of a string that are not UTF-8 go as
// U+FFFD. Throws std::length_error above kMaxPlaintext bytes.
std::string encodeMessage(const PeerMessage& message);
// A frame's plaintext: a JSON object with a string member "type".
PeerMessage decodeMessage(std::string_view plaintext);
std::string messageType(const PeerMessage& message);

// Builders and readers of each type. Readers do not look at "type": the
// caller has chosen the reader by it.
PeerMessage listMessage();
PeerMessage sharesMessage(const std::vector<PeerShare>& shares);
std::vector<PeerShare> sharesFrom(const PeerMessage& message);
PeerMessage offerMessage(const PeerShare& share);
PeerShare offerFrom(const PeerMessage& message);
// "password" is present only when the client has one.
PeerMessage attachMessage(const std::optional<std::string>& password);
std::optional<std::string> attachPassword(const PeerMessage& message);
// Adds "client_key" and "key_proof" to an "attach".
void putKeyProof(PeerMessage& attach, const KeyProof& proof);
// The proof an "attach" carries, if any: both members or neither, each the
// base64 of a key or a signature.
std::optional<KeyProof> attachKeyProof(const PeerMessage& message);
PeerMessage attachedMessage(const AttachedDevice& device);
AttachedDevice attachedFrom(const PeerMessage& message);
// Whether an "attached" says that the client's key opens the share from now
// on; absent is false.
bool attachedKeyAllowed(const PeerMessage& message);
PeerMessage errorMessage(const PeerFailure& failure);
PeerFailure errorFrom(const PeerMessage& message);

}  // namespace lumaportd
