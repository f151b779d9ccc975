// The key a connect rule names for its server. A connection made by the
// rule goes no further than the key exchange with a server that shows
// another: it is sent no password and none of its devices is attached.
#pragma once

#include <string>

namespace lumaportd {

struct RequiredKey {
  std::string fingerprint;  // as fingerprint() writes it
  std::string rule;         // where the rule is written, FILE:LINE
};

// What the log says of the server at `host`, which showed the key `shown`.
std::string keyRefusal(const std::string& host, const std::string& shown,
                       const RequiredKey& required);

}  // namespace lumaportd
