// How a relay treats a session's bytes, as the peers' handshake agreed: the
// codec, whether to encrypt, the keys, and which side of the session it is.
#pragma once

#include <array>

namespace lumaportd {

enum class Compression { kNone, kLz4, kZstd };

// The server shares the device, the client attaches it. Each side sends with
// its own direction's key and receives with the other.
enum class RelayRole { kServer, kClient };

using RelayKey = std::array<unsigned char, 32>;

struct RelayOptions {
  Compression compression = Compression::kNone;
  bool encrypt = false;
  // ChaCha20-Poly1305 keys from the handshake, one per direction; used only
  // when `encrypt` is set.
  RelayKey serverToClientKey{};
  RelayKey clientToServerKey{};
  RelayRole role = RelayRole::kServer;
  // A compressing sender compresses only while it pays (CompressionGovernor);
  // off, it tries every block, which only the benchmark asks for.
  bool governCompression = true;
};

// Whether a sender with these options has a CompressionGovernor.
inline bool governsCompression(const RelayOptions& options) {
  return options.compression != Compression::kNone && options.governCompression;
}

// The key this side seals with, and the one it opens with; none when the
// session is not encrypted.
inline const RelayKey* sendKey(const RelayOptions& options) {
  if (!options.encrypt) return nullptr;
  return options.role == RelayRole::kServer ? &options.serverToClientKey
                                            : &options.clientToServerKey;
}

inline const RelayKey* receiveKey(const RelayOptions& options) {
  if (!options.encrypt) return nullptr;
  return options.role == RelayRole::kServer ? &options.clientToServerKey
                                            : &options.serverToClientKey;
}

}  // namespace lumaportd
