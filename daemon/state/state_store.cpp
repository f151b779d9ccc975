/*
 * Turns the daemon's state into JSON text and back, and keeps that text in one file. load() reads
 * the file and hands it to decode(), which throws at the first thing it cannot accept; load()
 * catches that, renames the file and returns the defaults, so a caller never gets half a state.
 * The one softer case is a USB/IP port with an unusable bus id, which usable() logs and decode()
 * leaves out. save() goes the other way, through encode() and replaceFile(). The encode and decode
 * helpers must agree on member names and on which members may be absent.
 */
#include "state/state_store.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "peer/base64.h"
#include "sharing/password_hash.h"
#include "state/atomic_file.h"
#include "usbip/usbip_messages.h"
#include "wire/device_json.h"

namespace lumaportd {

namespace {

// decode() accepts this number alone, so raising it makes load() set aside every file written with
// the old one.
constexpr int kFormat = 1;

// Thrown for content that parses as JSON but breaks a rule of the format; load() handles it like a
// parse error.
struct CorruptState : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Rejects a share that is remote or carries a clear password, since either contradicts what
// SavedShare may hold. The hash and the keys are optional, but if present they must be valid: one
// bad key makes the whole file corrupt.
SavedShare decodeShare(const nlohmann::json& entry) {
  if (!entry.is_object() || !entry.contains("device")) {
    throw CorruptState("a share without a device");
  }
  SavedShare share{wire::deviceFromJson(entry.at("device")), ""};
  if (share.device.isRemote()) throw CorruptState("a remote port in the list of shares");
  if (share.device.hasPassword()) throw CorruptState("a password in clear");
  if (entry.contains("password_hash")) {
    share.passwordHash = wire::stringMember(entry, "password_hash");
    if (!isPasswordHash(share.passwordHash)) throw CorruptState("a damaged password hash");
  }
  const auto keys = entry.find("allowed_keys");
  if (keys != entry.end()) {
    if (!keys->is_array()) throw CorruptState("the allowed keys are not a list");
    for (const nlohmann::json& key : *keys) {
      PublicKey allowed{};
      if (!key.is_string() ||
          !fromBase64(key.get<std::string>(), allowed.data(), allowed.size())) {
        throw CorruptState("a damaged allowed key");
      }
      share.allowedKeys.push_back(allowed);
    }
  }
  return share;
}

// Leaves out an empty hash and an empty key list, which decodeShare() reads back as empty.
nlohmann::json encodeShare(const SavedShare& share) {
  nlohmann::json entry = {{"device", wire::deviceToJson(share.device, false)}};
  if (!share.passwordHash.empty()) entry["password_hash"] = share.passwordHash;
  if (!share.allowedKeys.empty()) {
    nlohmann::json keys = nlohmann::json::array();
    for (const PublicKey& key : share.allowedKeys) keys.push_back(toBase64(key.data(), key.size()));
    entry["allowed_keys"] = std::move(keys);
  }
  return entry;
}

// A connection kept by key holds no password; files written before keys
// were remembered have a password in every connection.
SavedConnection decodeConnection(const nlohmann::json& entry) {
  SavedConnection connection{wire::deviceFromJson(entry.at("device")), "", false};
  if (!connection.device.isRemote()) throw CorruptState("a local port in the connections");
  // A missing by_key counts as false, and then the password member is read; with by_key true, a
  // password in the entry is ignored.
  connection.byKey = entry.contains("by_key") && wire::boolMember(entry, "by_key");
  if (!connection.byKey) connection.password = wire::stringMember(entry, "password");
  return connection;
}

nlohmann::json encodeConnection(const SavedConnection& connection) {
  nlohmann::json entry = {{"device", wire::deviceToJson(connection.device, false)}};
  if (connection.byKey) {
    entry["by_key"] = true;
  } else {
    entry["password"] = connection.password;
  }
  return entry;
}

}  // namespace

StateStore::StateStore(std::string path, Logger& logger)
    : path_(std::move(path)), logger_(logger) {}

DaemonState StateStore::load() {
  std::optional<std::string> text;
  try {
    text = readWholeFile(path_);
  } catch (const std::system_error& error) {
    // An unreadable file is not taken for a corrupt one: it stays where it is and the caller gets
    // the reason.
    throw StateError(std::string(error.what()));
  }
  if (!text) return DaemonState();
  try {
    return decode(*text);
  } catch (const std::exception& error) {
    const std::string aside = path_ + ".corrupt";
    // The file has to be moved away before the defaults are returned, or the next save() would
    // overwrite it. If the rename fails, load() throws rather than go on.
    if (std::rename(path_.c_str(), aside.c_str()) != 0) {
      throw StateError("state file " + path_ + " is corrupt (" + error.what() +
                       ") and cannot be set aside");
    }
    logger_.error("state file " + path_ + " is corrupt (" + error.what() +
                  "); moved it to " + aside + " and started with an empty state");
    return DaemonState();
  }
}

DaemonState StateStore::decode(const std::string& text) const {
  const nlohmann::json root = nlohmann::json::parse(text);
  if (!root.is_object()) throw CorruptState("not a JSON object");
  if (wire::intMember(root, "format") != kFormat) throw CorruptState("unknown format");
  DaemonState state;
  long long level = wire::intMember(root, "loglevel");
  // Checked while still a long long: 4294967299 cut to 32 bits would be 3 and pass.
  if (level < 0 || level > 7) throw CorruptState("log level out of range");
  state.loglevel = static_cast<int>(level);
  state.compressionRatio = wire::boolMember(root, "compression");
  const auto remotes = root.find("remotes");
  if (remotes == root.end() || !remotes->is_array()) {
    throw CorruptState("no list of remote ports");
  }
  for (const nlohmann::json& entry : *remotes) {
    brannic::Device device = wire::deviceFromJson(entry);
    if (!device.isRemote()) throw CorruptState("a local port in the remote list");
    if (usable(device)) state.remotes.push_back(device);
  }
  // Files written before connections were kept have no list of them.
  const auto connections = root.find("connections");
  if (connections != root.end()) {
    if (!connections->is_array()) throw CorruptState("the connections are not a list");
    for (const nlohmann::json& entry : *connections) {
      SavedConnection connection = decodeConnection(entry);
      if (usable(connection.device)) state.connections.push_back(std::move(connection));
    }
  }
  // Files written before shares were kept have no list of them.
  const auto shares = root.find("shares");
  // Returns early, so anything decoded after the shares would be skipped for a file without them.
  if (shares == root.end()) return state;
  if (!shares->is_array()) throw CorruptState("the shares are not a list");
  for (const nlohmann::json& entry : *shares) state.shares.push_back(decodeShare(entry));
  return state;
}

bool StateStore::usable(const brannic::Device& remote) const {
  // Only USB/IP ports are tested for a bus id; other remote ports pass.
  if (!remote.usbip() || isBusid(remote.usbport())) return true;
  logger_.error("state file " + path_ + ": skipped the remote port " + remote.asString(false) +
                ": " + kBusidRule);
  return false;
}

void StateStore::save(const DaemonState& state) {
  try {
    replaceFile(path_, encode(state));
  } catch (const std::system_error& error) {
    throw StateError(error.what());
  }
}

std::string StateStore::encode(const DaemonState& state) const {
  nlohmann::json remotes = nlohmann::json::array();
  for (const brannic::Device& device : state.remotes) {
    remotes.push_back(wire::deviceToJson(device, false));
  }
  nlohmann::json shares = nlohmann::json::array();
  for (const SavedShare& share : state.shares) shares.push_back(encodeShare(share));
  nlohmann::json root = {{"format", kFormat},
                         {"loglevel", state.loglevel},
                         {"compression", state.compressionRatio},
                         {"shares", std::move(shares)},
                         {"remotes", std::move(remotes)}};
  // Left out when empty, which decode() reads as no connections; the remotes and shares are
  // written even when empty, as [].
  if (!state.connections.empty()) {
    nlohmann::json connections = nlohmann::json::array();
    for (const SavedConnection& connection : state.connections) {
      connections.push_back(encodeConnection(connection));
    }
    root["connections"] = std::move(connections);
  }
  return root.dump(2) + "\n";
}

}  // namespace lumaportd
