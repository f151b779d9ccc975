#include "peer/peer_messages.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "peer/base64.h"
#include "peer/peer_protocol.h"

namespace lumaportd {

namespace key = peer::key;

namespace {

constexpr std::array<std::pair<Codec, const char*>, 3> kCodecs = {{
    {Codec::kNone, peer::codec::kNone},
    {Codec::kLz4, peer::codec::kLz4},
    {Codec::kZstd, peer::codec::kZstd},
}};

PeerMessage withType(const char* type) { return {{key::kType, type}}; }

// Adds the share's members to `message`: an "offer" carries them beside its type.
void putShare(PeerMessage& message, const PeerShare& share) {
  message[key::kTcpPort] = share.tcpPort;
  message[key::kHub] = share.hub;
  message[key::kPort] = share.port;
  message[key::kName] = share.name;
  message[key::kNick] = share.nick;
  message[key::kAuth] = share.auth;
  message[key::kEnc] = share.enc;
  message[key::kComp] = share.comp;
  message[key::kSharedWith] = share.sharedWith;
}

PeerShare takeShare(const PeerMessage& object) {
  PeerShare share;
  share.tcpPort = static_cast<unsigned short>(wire::intInRange(object, key::kTcpPort, 1, 65535));
  share.hub = wire::stringMember(object, key::kHub);
  share.port = wire::stringMember(object, key::kPort);
  share.name = wire::stringMember(object, key::kName);
  share.nick = wire::stringMember(object, key::kNick);
  share.auth = wire::boolMember(object, key::kAuth);
  share.enc = wire::boolMember(object, key::kEnc);
  share.comp = wire::boolMember(object, key::kComp);
  share.sharedWith = wire::stringMember(object, key::kSharedWith);
  return share;
}

const char* codecName(Codec codec) {
  for (const auto& [value, name] : kCodecs) {
    if (value == codec) return name;
  }
  throw std::invalid_argument("no such codec");
}

// The base64 member `key`, decoded into exactly `out.size()` bytes.
template <typename Bytes>
Bytes bytesMember(const PeerMessage& message, const char* key) {
  Bytes out{};
  if (!fromBase64(wire::stringMember(message, key), out.data(), out.size())) {
    throw wire::DecodeError("not base64 of " + std::to_string(out.size()) + " bytes: " + key);
  }
  return out;
}

Codec codecNamed(const std::string& name) {
  for (const auto& [value, known] : kCodecs) {
    if (name == known) return value;
  }
  throw wire::DecodeError("unknown codec: " + name);
}

}  // namespace

std::string encodeMessage(const PeerMessage& message) {
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > peer::kMaxPlaintext) {
    throw std::length_error("a message of " + std::to_string(text.size()) +
                            " bytes is more than a frame holds (" +
                            std::to_string(peer::kMaxPlaintext) + ")");
  }
  return text;
}

PeerMessage decodeMessage(std::string_view plaintext) {
  PeerMessage message = PeerMessage::parse(plaintext.begin(), plaintext.end(), nullptr, false);
  if (message.is_discarded()) throw wire::DecodeError("not JSON");
  if (!message.is_object()) throw wire::DecodeError("not an object");
  wire::stringMember(message, key::kType);
  return message;
}

std::string messageType(const PeerMessage& message) {
  return wire::stringMember(message, key::kType);
}

PeerMessage listMessage() { return withType(peer::type::kList); }

PeerMessage sharesMessage(const std::vector<PeerShare>& shares) {
  PeerMessage list = PeerMessage::array();
  for (const PeerShare& share : shares) {
    PeerMessage entry = PeerMessage::object();
    putShare(entry, share);
    list.push_back(std::move(entry));
  }
  PeerMessage message = withType(peer::type::kShares);
  message[key::kShares] = std::move(list);
  return message;
}

std::vector<PeerShare> sharesFrom(const PeerMessage& message) {
  if (!message.contains(key::kShares)) throw wire::DecodeError("missing member shares");
  const PeerMessage& list = message.at(key::kShares);
  if (!list.is_array()) throw wire::DecodeError("not an array: shares");
  std::vector<PeerShare> shares;
  for (const PeerMessage& entry : list) shares.push_back(takeShare(entry));
  return shares;
}

PeerMessage offerMessage(const PeerShare& share) {
  PeerMessage message = withType(peer::type::kOffer);
  putShare(message, share);
  return message;
}

PeerShare offerFrom(const PeerMessage& message) { return takeShare(message); }

PeerMessage attachMessage(const std::optional<std::string>& password) {
  PeerMessage message = withType(peer::type::kAttach);
  if (password) message[key::kPassword] = *password;
  return message;
}

std::optional<std::string> attachPassword(const PeerMessage& message) {
  if (!message.contains(key::kPassword)) return std::nullopt;
  return wire::stringMember(message, key::kPassword);
}

void putKeyProof(PeerMessage& attach, const KeyProof& proof) {
  attach[key::kClientKey] = toBase64(proof.key().data(), proof.key().size());
  attach[key::kKeyProof] = toBase64(proof.signature().data(), proof.signature().size());
}

std::optional<KeyProof> attachKeyProof(const PeerMessage& message) {
  if (!message.contains(key::kClientKey) && !message.contains(key::kKeyProof)) {
    return std::nullopt;
  }
  const PublicKey clientKey = bytesMember<PublicKey>(message, key::kClientKey);
  return KeyProof(clientKey, bytesMember<Signature>(message, key::kKeyProof));
}

PeerMessage attachedMessage(const AttachedDevice& device) {
  PeerMessage message = withType(peer::type::kAttached);
  message[key::kBusnum] = device.busnum;
  message[key::kDevnum] = device.devnum;
  message[key::kSpeed] = device.speed;
  message[key::kEnc] = device.enc;
  message[key::kComp] = device.comp;
  message[key::kCodec] = codecName(device.codec);
  return message;
}

AttachedDevice attachedFrom(const PeerMessage& message) {
  AttachedDevice device;
  device.busnum = static_cast<std::uint32_t>(wire::intInRange(message, key::kBusnum, 0, 65535));
  device.devnum = static_cast<std::uint32_t>(wire::intInRange(message, key::kDevnum, 0, 65535));
  device.speed = static_cast<int>(wire::intInRange(message, key::kSpeed, 0, 6));
  device.enc = wire::boolMember(message, key::kEnc);
  device.comp = wire::boolMember(message, key::kComp);
  device.codec = codecNamed(wire::stringMember(message, key::kCodec));
  return device;
}

bool attachedKeyAllowed(const PeerMessage& message) {
  return message.contains(key::kKeyAllowed) && wire::boolMember(message, key::kKeyAllowed);
}

PeerMessage errorMessage(const PeerFailure& failure) {
  PeerMessage message = withType(peer::type::kError);
  message[key::kCode] = failure.code;
  message[key::kText] = failure.text;
  return message;
}

PeerFailure errorFrom(const PeerMessage& message) {
  return {wire::stringMember(message, key::kCode), wire::stringMember(message, key::kText)};
}

}  // namespace lumaportd
