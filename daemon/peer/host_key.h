// The daemon's long-term Ed25519 key. It signs every ServerHello, so that a
// client can pin it; it lives in a private file in the state directory.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "peer/public_key.h"
#include "peer/secret.h"

namespace lumaportd {

struct HostKeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HostKey {
 public:
  using Seed = Secret<32>;

  // The pair that `seed` determines (crypto_sign_seed_keypair).
  explicit HostKey(const Seed& seed);

  // The key kept in `path`, or, when there is no such file, a new one written
  // there (mode 0600, atomically; see replaceFile). Throws HostKeyError for a
  // file that others may read or change, a damaged file, or one that cannot
  // be read or written.
  static HostKey loadOrCreate(const std::string& path);
  // The key kept in `path`, or nothing when there is no such file. Throws
  // HostKeyError as loadOrCreate() does.
  static std::optional<HostKey> load(const std::string& path);

  const PublicKey& publicKey() const { return public_; }
  Signature sign(std::string_view message) const;

 private:
  PublicKey public_{};
  Secret<64> secret_;
};

}  // namespace lumaportd
