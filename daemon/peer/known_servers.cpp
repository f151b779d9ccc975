// The file is JSON like the state file, a host's key in base64:
//   {"format": 1, "servers": {"192.0.2.7": "<base64>", ...}}
// It is rewritten whole (replaceFile) on every change: pins change rarely.
#include "peer/known_servers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "peer/base64.h"
#include "state/atomic_file.h"
#include "wire/device_json.h"

namespace lumaportd {

namespace {

constexpr int kFormat = 1;

// Only A to Z are folded and other bytes stay as they are, so the result does not depend on the
// locale. Lookups and inserts in the map go through this: NAS.lan and nas.lan share one pin.
std::string lowerCase(std::string host) {
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

// Turns the whole file into pins or throws: one bad entry rejects it all, so no pin is dropped
// unnoticed. With the last argument false, parse reports bad JSON as a discarded value instead of
// throwing, and is_object() then refuses it as a DecodeError.
std::map<std::string, PublicKey> decode(const std::string& text) {
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) throw wire::DecodeError("not a JSON object");
  if (wire::intMember(root, "format") != kFormat) throw wire::DecodeError("unknown format");
  const auto list = root.find("servers");
  if (list == root.end() || !list->is_object()) {
    throw wire::DecodeError("no object of servers");
  }
  std::map<std::string, PublicKey> servers;
  for (const auto& [host, value] : list->items()) {
    PublicKey key{};
    if (!value.is_string() || !fromBase64(value.get<std::string>(), key.data(), key.size())) {
      throw wire::DecodeError("the key of " + host + " is not 32 bytes in base64");
    }
    // Names that differ only in case, such as NAS.lan and nas.lan, fold to one key here; emplace
    // then reports false, and the file is refused rather than one pin chosen over the other.
    if (!servers.emplace(lowerCase(host), key).second) {
      throw wire::DecodeError(host + " is listed twice");
    }
  }
  return servers;
}

// Refuses a file that another user could change, and so pin a key of theirs.
void checkNotWritableByOthers(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw KnownServersError("cannot read known servers file " + path + ": " +
                            std::strerror(errno));
  }
  // 022 holds the write bits of group and others: 0644 passes, since public keys may be read,
  // while 0664 leaves 020 and is refused.
  if ((info.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw KnownServersError("known servers file " + path + " has mode " + mode +
                            ", so other users may change it; run chmod 600 " + path);
  }
}

}  // namespace

KnownServers::KnownServers(std::string path) : path_(std::move(path)) {
  checkNotWritableByOthers(path_);
  std::optional<std::string> text;
  try {
    text = readWholeFile(path_);
  } catch (const std::system_error& error) {
    throw KnownServersError("cannot read known servers file " + path_ + ": " +
                            error.code().message());
  }
  if (!text) return;
  try {
    servers_ = decode(*text);
  } catch (const wire::DecodeError& error) {
    throw KnownServersError("known servers file " + path_ + " is damaged (" + error.what() +
                            "); repair it, or remove it to trust every server anew");
  }
}

KnownServers::Verdict KnownServers::check(const std::string& host, const PublicKey& key) {
  Verdict verdict = compare(host, key);
  if (verdict.outcome == Outcome::kFirstUse) {
    // The new pin goes into a copy that is saved first; if save() throws, the map in memory is
    // unchanged and the next check is a first use again. A mismatch changes nothing: the old pin
    // stays until forget().
    std::map<std::string, PublicKey> servers = servers_;
    servers.emplace(lowerCase(host), key);
    save(servers);
    servers_ = std::move(servers);
  }
  return verdict;
}

bool KnownServers::pinned(const std::string& host) const {
  return servers_.count(lowerCase(host)) != 0;
}

std::optional<PublicKey> KnownServers::pinnedKey(const std::string& host) const {
  const auto pinned = servers_.find(lowerCase(host));
  if (pinned == servers_.end()) return std::nullopt;
  return pinned->second;
}

KnownServers::Verdict KnownServers::compare(const std::string& host, const PublicKey& key) const {
  const auto pinned = servers_.find(lowerCase(host));
  if (pinned == servers_.end()) return {Outcome::kFirstUse, ""};
  if (pinned->second == key) return {Outcome::kMatch, ""};
  return {Outcome::kMismatch,
          "the key of server " + host + " has changed: it was " + fingerprint(pinned->second) +
              ", it is now " + fingerprint(key) +
              "; remove the remote port and add it again to trust the new key"};
}

bool KnownServers::forget(const std::string& host) {
  std::map<std::string, PublicKey> servers = servers_;
  // An unknown host returns before the file is rewritten. As in check(), memory follows only after
  // the save, so a failed one leaves the host pinned.
  if (servers.erase(lowerCase(host)) == 0) return false;
  save(servers);
  servers_ = std::move(servers);
  return true;
}

void KnownServers::save(const std::map<std::string, PublicKey>& servers) const {
  // Starting from object() makes an empty map come out as {}, where a default json would be null,
  // which decode() refuses at the next start. This matters once forget() removes the last pin.
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [host, key] : servers) list[host] = toBase64(key.data(), key.size());
  const nlohmann::json root = {{"format", kFormat}, {"servers", std::move(list)}};
  try {
    replaceFile(path_, root.dump(2) + "\n");
  } catch (const std::system_error& error) {
    throw KnownServersError("cannot save known servers file " + path_ + ": " + error.what());
  }
}

}  // namespace lumaportd
