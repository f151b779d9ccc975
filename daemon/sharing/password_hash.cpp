// libsodium's password hashing rather than a home-made salted digest: a
// memory-hard algorithm with a random salt per hash, and verification in
// constant time, from a library Debian keeps up to date.
#include "sharing/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "sodium_init.h"

namespace lumaportd {

std::string hashPassword(const std::string& password) {
  initSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("not enough memory to hash a password");
  }
  return hash;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  initSodium();
  return isPasswordHash(hash) &&
         crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool isPasswordHash(const std::string& text) {
  initSodium();
  // needs_rehash tells a hash with other limits (1) from one it cannot read (-1).
  return text.size() < crypto_pwhash_STRBYTES && text.find('\0') == std::string::npos &&
         crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace lumaportd
