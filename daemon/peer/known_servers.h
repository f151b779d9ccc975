// The servers this daemon has talked to and their keys, trusted on first
// use: the first key a server shows is pinned, and a different one later is
// refused, naming both fingerprints. Kept in a file in the state directory.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "peer/public_key.h"

namespace lumaportd {

struct KnownServersError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class KnownServers {
 public:
  enum class Outcome {
    kFirstUse,  // no key was pinned for the host: this one is now, and saved
    kMatch,     // the pinned key
    kMismatch,  // another key than the pinned one: refuse the server
  };
  struct Verdict {
    Outcome outcome;
    std::string mismatch;  // the error text when the outcome is kMismatch
  };

  // Reads `path`; none there means no server is known yet. Throws
  // KnownServersError when it cannot be read, is damaged, or other users may
  // change it (then the daemon must not start: pins silently lost or swapped
  // would trust any key).
  explicit KnownServers(std::string path);

  // Host names are compared without regard to ASCII case. Throws
  // KnownServersError when a first use cannot be saved (nothing is pinned then).
  Verdict check(const std::string& host, const PublicKey& key);
  // The verdict check() would give, pinning nothing: kFirstUse says that
  // no key is pinned for `host`.
  Verdict compare(const std::string& host, const PublicKey& key) const;
  bool pinned(const std::string& host) const;
  // The key pinned for `host`, if any.
  std::optional<PublicKey> pinnedKey(const std::string& host) const;
  // Unpins `host`, so that its next key is trusted on first use. Returns
  // whether it was pinned. Throws KnownServersError when it cannot be saved.
  bool forget(const std::string& host);

 private:
  void save(const std::map<std::string, PublicKey>& servers) const;

  std::string path_;
  std::map<std::string, PublicKey> servers_;  // by lower-case host
};

}  // namespace lumaportd
