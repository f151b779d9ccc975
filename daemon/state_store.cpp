/*
 * Keeps the log level, the compression setting and the remote ports in a JSON file. save() builds
 * the object and has replaceFile() write it; load() reads it back through decode(), where an
 * exception means that the file is corrupt. Such a file is renamed and the defaults are returned,
 * so a caller gets either a fully decoded state or an untouched default one.
 */
#include "state_store.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "wire/device_json.h"

namespace lumaportd {

namespace {

// load() treats a file with another number as corrupt, so a new value here sets aside files
// written under the old one.
constexpr int kFormat = 1;

struct CorruptState : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

StateStore::StateStore(std::string path, Logger& logger)
    : path_(std::move(path)), logger_(logger) {}

DaemonState StateStore::load() {
  std::optional<std::string> text;
  try {
    text = readWholeFile(path_);
  } catch (const std::system_error& error) {
    throw StateError(std::string(error.what()));
  }
  if (!text) return DaemonState();
  try {
    return decode(*text);
  } catch (const std::exception& error) {
    const std::string aside = path_ + ".corrupt";
    // The rename replaces an earlier .corrupt file, so only the latest one is kept.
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
  // Tested before the cast to int: 4294967296 cut to 32 bits would become 0 and pass as a level.
  if (level < 0 || level > 7) throw CorruptState("log level out of range");
  state.loglevel = static_cast<int>(level);
  state.compressionRatio = wire::boolMember(root, "compression");
  const auto remotes = root.find("remotes");
  // The list is required even when it is empty: save() writes [] for no ports, so a missing one
  // means damage.
  if (remotes == root.end() || !remotes->is_array()) {
    throw CorruptState("no list of remote ports");
  }
  for (const nlohmann::json& entry : *remotes) {
    brannic::Device device = wire::deviceFromJson(entry);
    if (!device.isRemote()) throw CorruptState("a local port in the remote list");
    state.remotes.push_back(device);
  }
  return state;
}

void StateStore::save(const DaemonState& state) {
  nlohmann::json remotes = nlohmann::json::array();
  for (const brannic::Device& device : state.remotes) {
    remotes.push_back(wire::deviceToJson(device, false));
  }
  nlohmann::json root = {{"format", kFormat},
                         {"loglevel", state.loglevel},
                         {"compression", state.compressionRatio},
                         {"remotes", std::move(remotes)}};
  try {
    replaceFile(path_, root.dump(2) + "\n");
  } catch (const std::system_error& error) {
    throw StateError(error.what());
  }
}

}  // namespace lumaportd
