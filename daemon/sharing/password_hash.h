// Passwords of shares as salted, deliberately slow hashes (libsodium's
// crypto_pwhash_str), so that neither memory nor the state file holds one.
#pragma once

#include <string>

namespace lumaportd {

// A self-describing hash of `password` (algorithm, limits, salt and digest in
// one string). Throws std::runtime_error when memory for hashing is short.
std::string hashPassword(const std::string& password);
// Whether `password` matches `hash`; false for anything that is not a hash.
bool verifyPassword(const std::string& hash, const std::string& password);
// Whether `text` has the form hashPassword gives.
bool isPasswordHash(const std::string& text);

}  // namespace lumaportd
