/*
 * Turns the structs of peer messages into JSON objects and back. A sender passes a struct to its
 * builder and the result to encodeMessage, which gives the text of one frame. A receiver hands
 * that text to decodeMessage, picks a reader by messageType and gets the struct again. Builders
 * leave out optional values that are unset, and readers take their absence as unset or false. The
 * functions share no mutable state.
 */
#include "peer/peer_messages.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "peer/base64.h"
#include "peer/peer_protocol.h"
#include "peer/secret.h"

namespace lumaportd {

namespace key = peer::key;

namespace {

// Read in both directions, by codecName and codecNamed, so a new Codec needs a row here: without
// one, building "attached" throws and its name is refused on reading.
constexpr std::array<std::pair<Codec, const char*>, 3> kCodecs = {{
    {Codec::kNone, peer::codec::kNone},
    {Codec::kLz4, peer::codec::kLz4},
    {Codec::kZstd, peer::codec::kZstd},
}};

PeerMessage withType(const char* type) { return {{key::kType, type}}; }

std::string dump(const PeerMessage& message) {
  // Replacing bad UTF-8 keeps dump from throwing, as the default handler would. sharesMessages
  // measures with this same function, so its sizes are those encodeMessage will produce.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string fitting(const std::string& text) { return cutText(text, peer::kMaxText); }

// Adds the share's members to `message`: an "offer" carries them beside its
// type. Each text is cut, so that a share takes at most a few times
// kMaxText bytes however its texts are escaped.
void putShare(PeerMessage& message, const PeerShare& share) {
  message[key::kTcpPort] = share.tcpPort;
  message[key::kHub] = fitting(share.hub);
  message[key::kPort] = fitting(share.port);
  message[key::kName] = fitting(share.name);
  message[key::kNick] = fitting(share.nick);
  message[key::kAuth] = share.auth;
  message[key::kEnc] = share.enc;
  message[key::kComp] = share.comp;
  message[key::kSharedWith] = fitting(share.sharedWith);
  if (share.vendorId) message[key::kVid] = *share.vendorId;
  if (share.productId) message[key::kPid] = *share.productId;
  if (share.serial) message[key::kSerial] = fitting(*share.serial);
}

bool optionalBool(const PeerMessage& message, const char* name) {
  return message.contains(name) && wire::boolMember(message, name);
}

void putShareId(PeerMessage& message, const std::optional<ShareId>& share) {
  if (!share) return;
  message[key::kBusid] = fitting(share->busid);
  message[key::kTcpPort] = share->tcpPort;
}

// Both members or neither.
std::optional<ShareId> takeShareId(const PeerMessage& message) {
  // With just one of the two present the test falls through, and reading the missing one then
  // rejects the message.
  if (!message.contains(key::kBusid) && !message.contains(key::kTcpPort)) return std::nullopt;
  ShareId share;
  share.busid = wire::stringMember(message, key::kBusid);
  // The range is checked before the cast, which would otherwise turn 65537 into port 1.
  share.tcpPort = static_cast<unsigned short>(wire::intInRange(message, key::kTcpPort, 1, 65535));
  return share;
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
  if (object.contains(key::kVid)) {
    share.vendorId = static_cast<int>(wire::intInRange(object, key::kVid, 0, 65535));
  }
  if (object.contains(key::kPid)) {
    share.productId = static_cast<int>(wire::intInRange(object, key::kPid, 0, 65535));
  }
  if (object.contains(key::kSerial)) share.serial = wire::stringMember(object, key::kSerial);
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
  // The expected size comes from the type asked for, so a SessionId takes 16 bytes and a shorter
  // or longer value is refused.
  if (!fromBase64(wire::stringMember(message, key), out.data(), out.size())) {
    throw wire::DecodeError("not base64 of " + std::to_string(out.size()) + " bytes: " + key);
  }
  return out;
}

// A count of stream bytes: a non-negative integer (JSON keeps integers
// exact up to 2^63 here; no session comes near it).
std::uint64_t receivedMember(const PeerMessage& message) {
  return static_cast<std::uint64_t>(
      wire::intInRange(message, key::kReceived, 0, std::numeric_limits<long long>::max()));
}

Codec codecNamed(const std::string& name) {
  for (const auto& [value, known] : kCodecs) {
    if (name == known) return value;
  }
  throw wire::DecodeError("unknown codec: " + cutText(name, peer::kMaxEchoedText));
}

}  // namespace

std::string cutText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[limit] is the first byte to drop, and it exists because the text is longer than the
  // limit. "aé" is the bytes 61 C3 A9: with limit 2, A9 continues a sequence, so the end moves to
  // 1, where C3 starts it, and "a" is left.
  std::size_t end = limit;
  // Back to the first byte of the sequence the limit falls into.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string busIdOf(const std::string& hub, const std::string& port) {
  const std::string hubPrefix = "usb", portPrefix = "port";
  // Something must follow each prefix, so "usb" alone gives "". What follows is copied as it is,
  // not checked to be a number.
  if (hub.size() <= hubPrefix.size() || hub.compare(0, hubPrefix.size(), hubPrefix) != 0 ||
      port.size() <= portPrefix.size() || port.compare(0, portPrefix.size(), portPrefix) != 0) {
    return "";
  }
  return hub.substr(hubPrefix.size()) + "-" + port.substr(portPrefix.size());
}

std::string encodeMessage(const PeerMessage& message) {
  std::string text = dump(message);
  // Measured after dumping, since escapes lengthen the text. attachMessage does not cut the
  // password, so a very long one is stopped here.
  if (text.size() > peer::kMaxPlaintext) {
    throw std::length_error("a message of " + std::to_string(text.size()) +
                            " bytes is more than a frame holds (" +
                            std::to_string(peer::kMaxPlaintext) + ")");
  }
  return text;
}

PeerMessage decodeMessage(std::string_view plaintext) {
  // With exceptions off, bad JSON comes back as a discarded value, so callers meet DecodeError
  // rather than the library's parse_error.
  PeerMessage message = PeerMessage::parse(plaintext.begin(), plaintext.end(), nullptr, false);
  if (message.is_discarded()) throw wire::DecodeError("not JSON");
  if (!message.is_object()) throw wire::DecodeError("not an object");
  // Called for its check alone: a missing or non-string type is refused here, before a caller
  // chooses a reader by it.
  wire::stringMember(message, key::kType);
  return message;
}

void wipeMessage(PeerMessage& message) {
  // get_ref reaches the string held inside the message; wiping a copy would leave the original.
  // Member names and numbers are not touched, nor is text that encodeMessage made earlier from the
  // same message.
  if (message.is_string()) return wipe(message.get_ref<std::string&>());
  if (!message.is_structured()) return;
  for (PeerMessage& member : message) wipeMessage(member);
}

std::string messageType(const PeerMessage& message) {
  return wire::stringMember(message, key::kType);
}

PeerMessage listMessage() { return withType(peer::type::kList); }

// Fills messages greedily in the order given. A message without entries takes 41 bytes with its
// "more", leaving 65495: with entries of 300 bytes including the comma, 218 fit, so 500 shares go
// as 218, 218 and 64.
std::vector<PeerMessage> sharesMessages(const std::vector<PeerShare>& shares) {
  auto message = [](PeerMessage list, bool more) {
    PeerMessage built = withType(peer::type::kShares);
    built[key::kShares] = std::move(list);
    if (more) built[key::kMore] = true;
    return built;
  };
  // What a message takes besides its entries, and one comma per entry.
  const std::size_t frame = peer::kMaxPlaintext - dump(message(PeerMessage::array(), true)).size();
  std::vector<PeerMessage> messages;
  PeerMessage list = PeerMessage::array();
  std::size_t used = 0;
  for (const PeerShare& share : shares) {
    PeerMessage entry = PeerMessage::object();
    putShare(entry, share);
    const std::size_t size = dump(entry).size() + 1;
    // This relies on a single entry fitting an empty message, as the cuts in putShare ensure; a
    // larger one would still be too big in a message of its own.
    if (used + size > frame) {
      messages.push_back(message(std::move(list), true));
      list = PeerMessage::array();
      used = 0;
    }
    list.push_back(std::move(entry));
    used += size;
  }
  // Sent even when there are no shares: the client then gets one message with an empty array and
  // no "more".
  messages.push_back(message(std::move(list), false));
  return messages;
}

std::vector<PeerShare> sharesFrom(const PeerMessage& message) {
  if (!message.contains(key::kShares)) throw wire::DecodeError("missing member shares");
  const PeerMessage& list = message.at(key::kShares);
  if (!list.is_array()) throw wire::DecodeError("not an array: shares");
  std::vector<PeerShare> shares;
  // One bad entry fails the whole message. Only this message's shares are returned; the caller
  // joins the lists while moreShares is true.
  for (const PeerMessage& entry : list) shares.push_back(takeShare(entry));
  return shares;
}

bool moreShares(const PeerMessage& message) { return optionalBool(message, key::kMore); }

PeerMessage offerMessage(const PeerShare& share) {
  PeerMessage message = withType(peer::type::kOffer);
  putShare(message, share);
  return message;
}

PeerShare offerFrom(const PeerMessage& message) { return takeShare(message); }

PeerMessage attachMessage(const AttachRequest& request) {
  PeerMessage message = withType(peer::type::kAttach);
  // Copied whole, unlike the texts of a share, since a cut password would be a different one.
  if (request.password) message[key::kPassword] = *request.password;
  // tls is written even when false, the two flags below only when true; attachFrom reads an absent
  // one as false.
  message[key::kTls] = request.tls;
  if (request.user) message[key::kUser] = true;
  if (request.resumable) message[key::kResumable] = true;
  putShareId(message, request.share);
  return message;
}

// Leaves a key proof aside, so a caller that wants it also calls attachKeyProof on the same
// message.
AttachRequest attachFrom(const PeerMessage& message) {
  AttachRequest request;
  if (message.contains(key::kPassword)) {
    request.password = wire::stringMember(message, key::kPassword);
  }
  request.tls = optionalBool(message, key::kTls);
  request.user = optionalBool(message, key::kUser);
  request.share = takeShareId(message);
  request.resumable = optionalBool(message, key::kResumable);
  return request;
}

void putKeyProof(PeerMessage& attach, const KeyProof& proof) {
  attach[key::kClientKey] = toBase64(proof.key().data(), proof.key().size());
  attach[key::kKeyProof] = toBase64(proof.signature().data(), proof.signature().size());
}

std::optional<KeyProof> attachKeyProof(const PeerMessage& message) {
  if (!message.contains(key::kClientKey) && !message.contains(key::kKeyProof)) {
    return std::nullopt;
  }
  // A lone member gets this far and fails at the read of the other. Nothing here tests the
  // signature against the hellos it signs.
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
  message[key::kTls] = device.tls;
  putShareId(message, device.share);
  if (device.keyAllowed) message[key::kKeyAllowed] = true;
  if (device.session) {
    message[key::kSession] = toBase64(device.session->data(), device.session->size());
  }
  return message;
}

AttachedDevice attachedFrom(const PeerMessage& message) {
  AttachedDevice device;
  // The ranges are narrower than the fields: attachedMessage would write a busnum of 70000, and
  // this refuses it.
  device.busnum = static_cast<std::uint32_t>(wire::intInRange(message, key::kBusnum, 0, 65535));
  device.devnum = static_cast<std::uint32_t>(wire::intInRange(message, key::kDevnum, 0, 65535));
  device.speed = static_cast<int>(wire::intInRange(message, key::kSpeed, 0, 6));
  device.enc = wire::boolMember(message, key::kEnc);
  device.comp = wire::boolMember(message, key::kComp);
  device.codec = codecNamed(wire::stringMember(message, key::kCodec));
  device.tls = optionalBool(message, key::kTls);
  device.share = takeShareId(message);
  device.keyAllowed = optionalBool(message, key::kKeyAllowed);
  if (message.contains(key::kSession)) {
    device.session = bytesMember<SessionId>(message, key::kSession);
  }
  return device;
}

PeerMessage resumeMessage(const ResumeRequest& request) {
  PeerMessage message = withType(peer::type::kResume);
  message[key::kSession] = toBase64(request.session.data(), request.session.size());
  message[key::kProof] = toBase64(request.proof.data(), request.proof.size());
  message[key::kReceived] = request.received;
  return message;
}

// All three members are required, so a missing one fails instead of passing as zeros from the
// struct's defaults.
ResumeRequest resumeFrom(const PeerMessage& message) {
  ResumeRequest request;
  request.session = bytesMember<SessionId>(message, key::kSession);
  request.proof = bytesMember<ResumeProof>(message, key::kProof);
  request.received = receivedMember(message);
  return request;
}

PeerMessage resumedMessage(const ResumedReply& reply) {
  PeerMessage message = withType(peer::type::kResumed);
  message[key::kReceived] = reply.received;
  message[key::kProof] = toBase64(reply.proof.data(), reply.proof.size());
  return message;
}

ResumedReply resumedFrom(const PeerMessage& message) {
  ResumedReply reply;
  reply.received = receivedMember(message);
  reply.proof = bytesMember<ResumeProof>(message, key::kProof);
  return reply;
}

PeerMessage errorMessage(const PeerFailure& failure) {
  PeerMessage message = withType(peer::type::kError);
  message[key::kCode] = fitting(failure.code);
  message[key::kText] = fitting(failure.text);
  if (!failure.sharedWith.empty()) message[key::kSharedWith] = fitting(failure.sharedWith);
  return message;
}

PeerFailure errorFrom(const PeerMessage& message) {
  // The code is not compared with a known list, unlike a codec name, so one added by a later
  // version still reaches the caller.
  PeerFailure failure{wire::stringMember(message, key::kCode),
                      wire::stringMember(message, key::kText), ""};
  if (message.contains(key::kSharedWith)) {
    failure.sharedWith = wire::stringMember(message, key::kSharedWith);
  }
  return failure;
}

}  // namespace lumaportd
