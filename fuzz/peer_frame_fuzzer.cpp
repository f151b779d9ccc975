// The peer protocol's decoders on arbitrary bytes: both hellos, a stream of
// sealed frames read by exact lengths, and messages with every reader. Only
// their documented errors may come out, and a message a reader accepts must
// come back the same after encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "peer/client_handshake.h"
#include "peer/frame_opener.h"
#include "peer/peer_error.h"
#include "peer/peer_messages.h"
#include "peer/server_handshake.h"

namespace {

using namespace lumaportd;

template <typename Seed>
Seed fixedSeed(unsigned char first) {
  Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed.data()[i] = first + i;
  return seed;
}

// The client-to-server key of the worked example in doc/peer_protocol.md, so
// that frames of the seed corpus open.
Secret<32> exampleKey() {
  const unsigned char bytes[32] = {0x17, 0x82, 0x1f, 0x68, 0x61, 0xb0, 0xf9, 0xac,
                                   0x89, 0x79, 0x81, 0xc0, 0x1c, 0xca, 0x46, 0xb7,
                                   0x11, 0xa0, 0xaf, 0xd0, 0x90, 0x10, 0xd3, 0x69,
                                   0x48, 0x95, 0x33, 0x39, 0x03, 0x86, 0x5a, 0xf2};
  Secret<32> key;
  std::memcpy(key.data(), bytes, sizeof bytes);
  return key;
}

template <typename Read, typename Write>
void readAndRepeat(const PeerMessage& message, Read read, Write write) {
  try {
    const auto value = read(message);
    if (write(read(decodeMessage(encodeMessage(write(value))))) != write(value)) std::abort();
  } catch (const wire::DecodeError&) {
  } catch (const std::length_error&) {
    // JSON may be written shorter than it encodes, and the input has no limit.
  }
}

void decodeMessages(std::string_view plaintext) {
  PeerMessage message;
  try {
    message = decodeMessage(plaintext);
  } catch (const wire::DecodeError&) {
    return;
  }
  readAndRepeat(message, sharesFrom, [](const std::vector<PeerShare>& shares) {
    std::vector<PeerMessage> messages = sharesMessages(shares);
    if (messages.size() != 1) throw std::length_error("more than a frame of shares");
    return messages.front();
  });
  readAndRepeat(message, moreShares, [](bool more) { return more; });
  readAndRepeat(message, offerFrom, offerMessage);
  readAndRepeat(message, attachFrom, attachMessage);
  readAndRepeat(message, attachKeyProof, [](const std::optional<KeyProof>& proof) {
    PeerMessage attach = attachMessage(AttachRequest{});
    if (proof) putKeyProof(attach, *proof);
    return attach;
  });
  readAndRepeat(message, attachedFrom, attachedMessage);
  readAndRepeat(message, errorFrom, errorMessage);
}

void decodeHellos(std::string_view bytes) {
  static const HostKey hostKey(fixedSeed<HostKey::Seed>(0x40));
  const EphemeralKey ephemeral = EphemeralKey::fromSeed(fixedSeed<EphemeralKey::Seed>(0x00));
  if (bytes.size() >= peer::kClientHelloSize) {
    try {
      ServerHandshake(hostKey, "client", ephemeral).answer(bytes.substr(0, peer::kClientHelloSize));
    } catch (const PeerError&) {
    }
  }
  if (bytes.size() >= peer::kServerHelloSize) {
    const ClientHandshake client("server", ephemeral);
    try {
      client.checkPrefix(bytes.substr(0, peer::kHelloPrefixSize));
      client.finish(bytes.substr(0, peer::kServerHelloSize));
    } catch (const PeerError&) {
    }
  }
}

void decodeFrames(std::string_view bytes) {
  static const Secret<32> key = exampleKey();
  FrameOpener opener(key);
  for (std::size_t at = 0; bytes.size() - at >= peer::kFrameHeaderSize;) {
    try {
      const std::size_t body = opener.bodySize(bytes.substr(at, peer::kFrameHeaderSize));
      at += peer::kFrameHeaderSize;
      if (bytes.size() - at < body) return;
      decodeMessages(opener.open(bytes.substr(at, body)));
      at += body;
    } catch (const PeerError&) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decodeHellos(bytes);
  decodeFrames(bytes);
  decodeMessages(bytes);
  return 0;
}
