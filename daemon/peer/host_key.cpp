// The key file is JSON like the state file, with the seed and, as a check
// that the file is whole, the public key:
//   {"format": 1, "ed25519_seed": "<base64>", "ed25519_public": "<base64>"}
// Texts that held the seed are wiped; the parser's own buffers may keep copies.
#include "peer/host_key.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "peer/base64.h"
#include "sodium_init.h"
#include "state/atomic_file.h"
#include "wire/device_json.h"

namespace lumaportd {

namespace {

static_assert(crypto_sign_SEEDBYTES == HostKey::Seed::size() &&
              crypto_sign_PUBLICKEYBYTES == peer::kKeySize &&
              crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == peer::kSignatureSize);

constexpr int kFormat = 1;
constexpr const char* kSeedMember = "ed25519_seed";
constexpr const char* kPublicMember = "ed25519_public";

struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Refuses a file that another user could read (and so sign as this daemon)
// or change (and so swap in a key of theirs).
void checkPrivate(const std::string& path, const struct stat& info) {
  if ((info.st_mode & 077) != 0) {
    throw HostKeyError("host key file " + path + " has mode " + octalMode(info.st_mode) +
                       ", so other users may read or change it; run chmod 600 " + path);
  }
}

HostKey::Seed decodeSeed(std::string& text) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  wipe(text);
  if (!root.is_object()) throw Damaged("not a JSON object");
  HostKey::Seed seed;
  try {
    if (wire::intMember(root, "format") != kFormat) throw Damaged("unknown format");
    // A mistyped member makes stringMember throw before any copy is made.
    wire::stringMember(root, kSeedMember);
    std::string& seedText = root.at(kSeedMember).get_ref<std::string&>();
    const bool valid = fromBase64(seedText, seed.data(), seed.size());
    wipe(seedText);
    if (!valid) throw Damaged("the seed is not 32 bytes in base64");
    PublicKey stored{};
    if (!fromBase64(wire::stringMember(root, kPublicMember), stored.data(), stored.size())) {
      throw Damaged("the public key is not 32 bytes in base64");
    }
    if (HostKey(seed).publicKey() != stored) {
      throw Damaged("the public key does not belong to the seed");
    }
  } catch (const wire::DecodeError& error) {
    throw Damaged(error.what());
  }
  return seed;
}

std::string encodeSeed(const HostKey::Seed& seed) {
  const HostKey key(seed);
  std::string seedText = toBase64(seed.data(), seed.size());
  std::string text;
  text.reserve(200);  // no reallocation leaves an unwiped copy behind
  text += "{\n  \"format\": 1,\n  \"";
  text += kSeedMember;
  text += "\": \"";
  text += seedText;
  text += "\",\n  \"";
  text += kPublicMember;
  text += "\": \"";
  text += toBase64(key.publicKey().data(), key.publicKey().size());
  text += "\"\n}\n";
  wipe(seedText);
  return text;
}

}  // namespace

HostKey::HostKey(const Seed& seed) {
  crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data());
}

std::optional<HostKey> HostKey::load(const std::string& path) {
  initSodium();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw HostKeyError("cannot read host key file " + path + ": " + std::strerror(errno));
  }
  checkPrivate(path, info);
  std::optional<std::string> text;
  try {
    text = readWholeFile(path);
  } catch (const std::system_error& error) {
    throw HostKeyError("cannot read host key file " + path + ": " + error.code().message());
  }
  if (!text) return std::nullopt;
  try {
    return HostKey(decodeSeed(*text));
  } catch (const Damaged& error) {
    throw HostKeyError("host key file " + path + " is damaged (" + error.what() +
                       "); remove it to make a new key, which clients must trust anew");
  }
}

HostKey HostKey::loadOrCreate(const std::string& path) {
  if (std::optional<HostKey> kept = load(path)) return std::move(*kept);
  Seed seed;
  randombytes_buf(seed.data(), seed.size());
  std::string text = encodeSeed(seed);
  try {
    replaceFile(path, text);
  } catch (const std::system_error& error) {
    wipe(text);
    throw HostKeyError("cannot write host key file " + path + ": " + error.what());
  }
  wipe(text);
  return HostKey(seed);
}

Signature HostKey::sign(std::string_view message) const {
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_.data());
  return signature;
}

}  // namespace lumaportd
