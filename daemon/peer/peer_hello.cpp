/*
 * Turns the hellos into bytes and back, and signs and checks the server's. Encoders and decoders
 * share one layout: magic, version, then the fixed-size fields in a fixed order, with no lengths
 * in between, so a change to one must be made in its counterpart too. transcript() gives signer
 * and verifier the same message. Decoding judges neither the version nor the signature; the caller
 * does that.
 */
#include "peer/peer_hello.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace lumaportd {

namespace {

static_assert(sizeof peer::kSignatureContext - 1 == peer::kSignatureContextSize);

// Reads fixed-size fields one after another.
class Reader {
 public:
  // Keeps a view, so the bytes must outlive the reader. Nothing here checks bounds: the decoders
  // call requireSize() first, and their fields add up to that size.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t byte() { return static_cast<std::uint8_t>(bytes_[at_++]); }
  template <std::size_t N>
  std::array<unsigned char, N> field() {
    std::array<unsigned char, N> value{};
    std::copy_n(bytes_.data() + at_, N, value.data());
    at_ += N;
    return value;
  }
  void skip(std::size_t size) { at_ += size; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void append(std::string& bytes, const unsigned char* field, std::size_t size) {
  bytes.append(reinterpret_cast<const char*>(field), size);
}

// Both hellos begin with this, so a reader can judge magic and version before it knows the rest.
std::string prefix(std::uint8_t version) {
  std::string bytes(peer::kMagic, peer::kMagicSize);
  bytes.push_back(static_cast<char>(version));
  return bytes;
}

// A wrong size is the calling code's mistake, not the peer's, hence std::invalid_argument and not
// a PeerError.
void requireSize(std::string_view bytes, std::size_t size, const char* what) {
  if (bytes.size() != size) {
    throw std::invalid_argument(std::string(what) + " takes exactly " + std::to_string(size) +
                                " bytes, not " + std::to_string(bytes.size()));
  }
}

// The 96 bytes the server signs: context, client key, server key.
std::string transcript(const PublicKey& clientEphemeral, const PublicKey& serverEphemeral) {
  // The context sets this signature apart from others made with the same host key: a KeyProof
  // signs 64 bytes under its own context.
  std::string bytes(peer::kSignatureContext, peer::kSignatureContextSize);
  append(bytes, clientEphemeral.data(), clientEphemeral.size());
  append(bytes, serverEphemeral.data(), serverEphemeral.size());
  return bytes;
}

}  // namespace

bool hasMagic(std::string_view bytes) {
  // Fewer bytes than the magic compare unequal, so short or empty input gives false rather than an
  // error.
  return bytes.substr(0, peer::kMagicSize) == std::string_view(peer::kMagic, peer::kMagicSize);
}

std::string encodeClientHello(const ClientHello& hello) {
  std::string bytes = prefix(hello.version);
  append(bytes, hello.ephemeral.data(), hello.ephemeral.size());
  return bytes;
}

std::optional<ClientHello> decodeClientHello(std::string_view bytes) {
  requireSize(bytes, peer::kClientHelloSize, "a ClientHello");
  if (!hasMagic(bytes)) return std::nullopt;
  Reader reader(bytes);
  reader.skip(peer::kMagicSize);
  ClientHello hello;
  // Taken as it comes, so that the caller can name another version in its error.
  hello.version = reader.byte();
  hello.ephemeral = reader.field<peer::kKeySize>();
  return hello;
}

ServerHello signServerHello(const HostKey& hostKey, const PublicKey& clientEphemeral,
                            const PublicKey& serverEphemeral, std::uint8_t version) {
  ServerHello hello;
  hello.version = version;
  hello.ephemeral = serverEphemeral;
  hello.hostKey = hostKey.publicKey();
  // The client's key is part of the message, so the signature answers this one ClientHello and no
  // other.
  hello.signature = hostKey.sign(transcript(clientEphemeral, serverEphemeral));
  return hello;
}

// The caller passes the ephemeral key it sent itself, so a ServerHello recorded from another
// connection fails. Success shows that the sender holds hello.hostKey, not that this is the
// expected server: that is for the pinned keys to decide.
bool verifyServerHello(const ServerHello& hello, const PublicKey& clientEphemeral) {
  const std::string signedBytes = transcript(clientEphemeral, hello.ephemeral);
  return crypto_sign_verify_detached(hello.signature.data(),
                                     reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                     signedBytes.size(), hello.hostKey.data()) == 0;
}

// After the prefix come 32 + 32 + 64 bytes, in the order decodeServerHello() reads them.
std::string encodeServerHello(const ServerHello& hello) {
  std::string bytes = prefix(hello.version);
  append(bytes, hello.ephemeral.data(), hello.ephemeral.size());
  append(bytes, hello.hostKey.data(), hello.hostKey.size());
  append(bytes, hello.signature.data(), hello.signature.size());
  return bytes;
}

std::optional<ServerHello> decodeServerHello(std::string_view bytes) {
  requireSize(bytes, peer::kServerHelloSize, "a ServerHello");
  if (!hasMagic(bytes)) return std::nullopt;
  Reader reader(bytes);
  reader.skip(peer::kMagicSize);
  ServerHello hello;
  hello.version = reader.byte();
  // Two fields of equal size follow each other; swapping these reads would still fit the length
  // but mix up the keys.
  hello.ephemeral = reader.field<peer::kKeySize>();
  hello.hostKey = reader.field<peer::kKeySize>();
  hello.signature = reader.field<peer::kSignatureSize>();
  return hello;
}

}  // namespace lumaportd
