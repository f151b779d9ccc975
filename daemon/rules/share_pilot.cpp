#include "rules/share_pilot.h"

#include <utility>

#include "control/events.h"
#include "peer/secret.h"
#include "rules/password_file.h"
#include "rules/rule_files.h"
#include "rules/rule_port.h"

namespace lumaportd {

namespace {

// The share `rule` asks for `devname` on `port`, with `password` ("" for none).
brannic::Device requestOf(const ShareRule& rule, const std::string& devname,
                          unsigned short port, const SecretText& password) {
  brannic::Device request(rule.options.reverseHost, port, devname);
  request.setDeviceNick(rule.options.nick);
  request.setEncryption(rule.options.encrypt);
  request.setCompression(rule.options.compress);
  if (password) request.setPassword(*password);
  return request;
}

}  // namespace

SharePilot::SharePilot(Parts parts) : parts_(std::move(parts)) {}

void SharePilot::start() {
  load();
  for (const LocalDevice& device : parts_.devices.devices()) plugged(device);
}

// Faulty lines are only logged; the rules that could be read take effect all the same.
void SharePilot::load() {
  rules_ = ShareRules::read(ruleFiles(parts_.rulesDir, "share"), parts_.owner);
  for (const RuleFault& fault : rules_.faults()) parts_.logger.warning(fault.text());
}

void SharePilot::reload() {
  load();
  for (auto it = made_.begin(); it != made_.end();) {
    const std::string devname = it->first;
    const std::optional<brannic::Device> share = parts_.shares.find(devname);
    const std::optional<LocalDevice> device = parts_.devices.find(devname);
    const ShareRule* rule = device ? rules_.match(*device) : nullptr;
    if (share && gives(rule, *share, it->second)) {
      it->second.where = rule->where;
      rotate(devname, *rule, it->second);
      ++it;
      continue;
    }
    it = made_.erase(it);
    if (!share) continue;
    const brannic::Device ended = parts_.shares.unshare(devname);
    parts_.logger.notice("unshared " + ended.asString(false) + ": the rules changed");
    parts_.sink.broadcast(events::localShare(ended, false));
  }
  for (const LocalDevice& device : parts_.devices.devices()) plugged(device);
}

bool SharePilot::gives(const ShareRule* rule, const brannic::Device& share,
                       const Made& made) const {
  if (!rule || rule->ignore) return false;
  const ShareOptions& options = rule->options;
  // An automatic share may stay on whatever port it has while the range still holds it: one on
  // 5004 outlives a change to 5000-5010 but not one to 5000-5003.
  const bool port =
      options.port ? *options.port == share.port() : rules_.ports().holds(share.port());
  // The password file is compared by its path, taken from the record, so new text in the same file
  // does not end a share.
  return port && options.nick == share.devicenick() && options.encrypt == share.encryption() &&
         options.compress == share.compression() &&
         options.reverseHost == share.reverse_host() && options.passwordFile == made.passwordFile;
}

void SharePilot::rotate(const std::string& devname, const ShareRule& rule, Made& made) {
  if (made.passwordFile.empty()) return;
  const std::string where = rule.where.text();
  SecretText password;
  try {
    password = readPasswordFile(made.passwordFile, parts_.owner);
  } catch (const RuleError& error) {
    // Read a moment ago when the rules were; the share keeps its password.
    parts_.logger.warning(where + ": " + error.what());
    return;
  }
  const std::string digest = passwordDigest(password);
  if (digest == made.passwordDigest) return;
  const brannic::Device current = *parts_.shares.find(devname);
  brannic::Device changed;
  try {
    changed = parts_.shares.share(requestOf(rule, devname, current.port(), password));
  } catch (const ShareError& error) {
    parts_.logger.warning(where + ": " + error.what());
    return;
  }
  made.passwordDigest = digest;
  parts_.logger.notice("the password file " + made.passwordFile + " of rule " + where +
                       " changed: " + changed.asString(false) + " takes its new password");
  parts_.sink.broadcast(events::localShare(changed, true));
}

void SharePilot::plugged(const LocalDevice& device) {
  if (device.isHub() || userHeld_.count(device.name) != 0 || shared(device.name)) return;
  const ShareRule* rule = rules_.match(device);
  if (rule && !rule->ignore) share(device, *rule);
}

void SharePilot::unplugged(const std::string& devname) {
  made_.erase(devname);
  userHeld_.erase(devname);
}

void SharePilot::userTook(const std::string& devname) {
  // Without its record the share is no longer a rule's, and a reload will not end it.
  made_.erase(devname);
  userHeld_.insert(devname);
}

bool SharePilot::shared(const std::string& devname) const {
  for (const SavedShare& share : parts_.shares.saved()) {
    if (share.device.kernel_devname() == devname) return true;
  }
  return false;
}

void SharePilot::share(const LocalDevice& device, const ShareRule& rule) {
  const std::string where = rule.where.text();
  SecretText password;
  try {
    if (!rule.options.passwordFile.empty()) {
      password = readPasswordFile(rule.options.passwordFile, parts_.owner);
    }
  } catch (const RuleError& error) {
    parts_.logger.warning(where + ": " + error.what());
    return;
  }
  HeldPorts held;
  for (const SavedShare& other : parts_.shares.saved()) {
    if (other.device.reverse_host().empty()) {
      held.emplace(other.device.port(), other.device.kernel_devname());
    }
  }
  std::optional<brannic::Device> made;
  try {
    takeRulePort(device.name, rule.options, rules_.ports(), held, [&](unsigned short port) {
      made = parts_.shares.share(requestOf(rule, device.name, port, password));
    });
  } catch (const ShareError& error) {
    parts_.logger.warning(where + ": " + error.what());
    return;
  }
  if (!made) {
    parts_.logger.warning(where + ": cannot share " + device.name + ": no port of " +
                          rules_.ports().text() + " is free");
    return;
  }
  made_[device.name] = {rule.where, rule.options.passwordFile,
                        password ? passwordDigest(password) : std::string()};
  parts_.logger.notice("shared " + made->asString(false) + " by rule " + where);
  parts_.sink.broadcast(events::localShare(*made, true));
}

}  // namespace lumaportd
