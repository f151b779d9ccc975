/*
 * Turns the lines of rule files into connect rules and answers which rule fits a share. A line
 * yields a rule or an interval, or throws a RuleError that becomes a fault with its place, and the
 * lines after it are still read. Matching separates two questions, whether host and share fit and
 * whether the server's key is trusted, so that match() and distrusting() walk the same rules and
 * differ in the second alone. A rule that needs a key gets one while it is read, or is refused.
 */
#include "rules/connect_rules.h"

#include <algorithm>

#include "peer/public_key.h"
#include "remote/explore_host.h"
#include "rules/password_file.h"
#include "rules/rule_files.h"
#include "rules/text_pattern.h"

namespace lumaportd {

namespace {

const char* const kNeedsAMatch = "a rule needs at least one of: server, id, serial, nick";
const char* const kBadInterval = "interval wants whole seconds, at least 5";
const char* const kBadKey =
    "\"key\" wants the server's fingerprint as lumaportd --fingerprint prints it: "
    "SHA256: and 43 characters of base64";
const char* const kSearchNeedsKey =
    "a rule whose servers come from the search (no server, or a pattern) needs key=, "
    "the server's fingerprint as lumaportd --fingerprint prints it";
// Nine digits, 999999999 at most, fit a 32-bit long, so std::stol cannot overflow.
constexpr std::size_t kMostIntervalDigits = 9;
constexpr std::size_t kFingerprintDigits = 43;  // 32 bytes in unpadded base64

bool isPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A host the daemon dials by itself, as against servers the search finds.
bool isFixedHost(const std::optional<std::string>& server) {
  return server && !server->empty() && !isPattern(*server);
}

bool isFingerprint(const std::string& text) {
  const std::string prefix = "SHA256:";
  // 7 characters of prefix and 43 digits make 50. The form alone is checked, not whether any
  // server has such a key.
  return text.size() == prefix.size() + kFingerprintDigits && text.rfind(prefix, 0) == 0 &&
         text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", prefix.size()) ==
             std::string::npos;
}

bool sameId(const std::optional<UsbIdPattern>& a, const std::optional<UsbIdPattern>& b) {
  if (!a || !b) return !a && !b;
  return a->vendor == b->vendor && a->product == b->product;
}

}  // namespace

bool ConnectRule::admits(const std::vector<std::string>& hosts) const {
  if (!server) return true;
  return std::any_of(hosts.begin(), hosts.end(), [this](const std::string& host) {
    // An empty name is passed over whatever the pattern, so even a rule for * needs a host with a
    // name.
    return !host.empty() && matchesPattern(*server, host, true);
  });
}

bool ConnectRule::matches(const std::vector<std::string>& hosts, const PeerShare& share) const {
  if (!admits(hosts)) return false;
  // What the server does not tell matches nothing.
  if (id && !(share.vendorId && share.productId && id->matches(*share.vendorId, *share.productId))) {
    return false;
  }
  if (serial && !(share.serial && matchesPattern(*serial, *share.serial))) return false;
  return !nick || matchesPattern(*nick, share.nick);
}

bool ConnectRule::sameAs(const ConnectRule& other) const {
  // `where` is left out, so moving a rule to another line does not count as a change. A key taken
  // from a pin does, once the pin is another.
  return server == other.server && sameId(id, other.id) && serial == other.serial &&
         nick == other.nick && passwordFile == other.passwordFile && key == other.key;
}

ConnectRules ConnectRules::read(const std::vector<std::string>& files, uid_t owner,
                                const KnownServers& known) {
  ConnectRules rules;
  for (const RuleLine& line : readRuleLines(files, rules.faults_)) {
    try {
      if (line.name == "connect") {
        rules.rules_.push_back(rules.parseConnect(line, owner, known));
      } else if (line.name == "interval") {
        rules.parseInterval(line);
      } else {
        throw RuleError("unknown rule \"" + line.name + "\"");
      }
    } catch (const RuleError& error) {
      rules.faults_.push_back({line.where, error.what()});
    }
  }
  // Faults of reading the files come before those of parsing here, so they are put back in the
  // order of the files and lines.
  sortFaults(files, rules.faults_);
  return rules;
}

ConnectRule ConnectRules::parseConnect(const RuleLine& line, uid_t owner,
                                       const KnownServers& known) const {
  const std::map<std::string, std::string> values =
      takeValues(line, {"server", "id", "serial", "nick", "password-file", "key"});
  auto value = [&values](const char* key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  ConnectRule rule;
  rule.where = line.where;
  rule.server = value("server");
  rule.serial = value("serial");
  rule.nick = value("nick");
  if (!rule.server && !value("id") && !rule.serial && !rule.nick) throw RuleError(kNeedsAMatch);
  if (std::optional<std::string> id = value("id")) {
    rule.id = UsbIdPattern::parse(*id);
    if (!rule.id) throw RuleError("\"id\" wants VVVV:PPPP in hex, either half may be *");
  }
  if (std::optional<std::string> path = value("password-file")) {
    if (path->empty() || path->front() != '/') {
      throw RuleError("\"password-file\" wants an absolute path");
    }
    // Checked now, so that a file that cannot serve is reported at once;
    // it is read again when a share asks for its password.
    readPasswordFile(*path, owner);
    rule.passwordFile = *path;
  }
  rule.key = value("key");
  if (rule.key && !isFingerprint(*rule.key)) throw RuleError(kBadKey);
  // No host needs to be fixed and no pin looked up once the rule names a key, since that key alone
  // tells its servers from others.
  if (rule.key) return rule;
  // Any host on the network may announce itself, and a password would go
  // to whoever answers first at a host not pinned yet.
  if (!isFixedHost(rule.server)) throw RuleError(kSearchNeedsKey);
  // Without a password file, a rule for a fixed host may stay without a key, and trusts() then
  // accepts any.
  if (!rule.passwordFile.empty()) {
    // Pins are looked up by the host alone, without the port that a rule may add.
    const std::string host = splitExploreHost(*rule.server).first;
    const std::optional<PublicKey> pinned = known.pinnedKey(host);
    if (!pinned) {
      throw RuleError("a rule with a password file needs key=, the server's fingerprint as "
                      "lumaportd --fingerprint prints it, or a key pinned for " +
                      host + " before");
    }
    // Copied into the rule as it is now: a pin changed later has no effect on the rule until the
    // files are read again.
    rule.key = fingerprint(*pinned);
  }
  return rule;
}

void ConnectRules::parseInterval(const RuleLine& line) {
  // The flag is set only after a valid interval, so a faulty line does not make a later good one
  // count as the second.
  if (intervalSet_) throw RuleError("interval is set twice");
  const std::optional<std::string> seconds = takeSetting(line);
  if (!seconds || seconds->empty() || seconds->size() > kMostIntervalDigits ||
      seconds->find_first_not_of("0123456789") != std::string::npos) {
    throw RuleError(kBadInterval);
  }
  const std::chrono::seconds interval{std::stol(*seconds)};
  if (interval < kShortestInterval) throw RuleError(kBadInterval);
  interval_ = interval;
  intervalSet_ = true;
}

const ConnectRule* ConnectRules::match(const std::vector<std::string>& hosts,
                                       const std::string& fingerprint,
                                       const PeerShare& share) const {
  for (const ConnectRule& rule : rules_) {
    if (rule.trusts(fingerprint) && rule.matches(hosts, share)) return &rule;
  }
  return nullptr;
}

const ConnectRule* ConnectRules::distrusting(const std::vector<std::string>& hosts,
                                             const std::string& fingerprint,
                                             const PeerShare& share) const {
  for (const ConnectRule& rule : rules_) {
    // The opposite test of the key to match(). A rule without a key trusts every server, so it is
    // never returned here.
    if (!rule.trusts(fingerprint) && rule.matches(hosts, share)) return &rule;
  }
  return nullptr;
}

bool ConnectRules::admits(const std::vector<std::string>& hosts) const {
  // Looks at neither share nor key: false rules out every port of the server, true promises none.
  return std::any_of(rules_.begin(), rules_.end(),
                     [&hosts](const ConnectRule& rule) { return rule.admits(hosts); });
}

std::vector<std::string> ConnectRules::namedServers() const {
  std::vector<std::string> named;
  for (const ConnectRule& rule : rules_) {
    // A server that several rules spell alike is listed once, at the place of its first rule.
    if (isFixedHost(rule.server) &&
        std::find(named.begin(), named.end(), *rule.server) == named.end()) {
      named.push_back(*rule.server);
    }
  }
  return named;
}

bool ConnectRules::sameAs(const ConnectRules& other) const {
  // Faults do not count. The lengths are compared too, so an added or removed rule shows.
  return interval_ == other.interval_ &&
         std::equal(rules_.begin(), rules_.end(), other.rules_.begin(), other.rules_.end(),
                    [](const ConnectRule& a, const ConnectRule& b) { return a.sameAs(b); });
}

}  // namespace lumaportd
