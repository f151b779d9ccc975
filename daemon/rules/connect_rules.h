// The connect rules of a client daemon: which remote ports it connects by
// itself as soon as it finds them, and how often it searches the network for
// servers. doc/rules.md describes the lines and their faults.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "peer/peer_messages.h"
#include "rules/rule_line.h"
#include "rules/usb_id_pattern.h"

namespace lumaportd {

// One `connect` line: every match it gives must hold.
struct ConnectRule {
  RuleLocation where;
  std::optional<std::string> server;  // a pattern, without regard to case
  std::optional<UsbIdPattern> id;
  std::optional<std::string> serial;
  std::optional<std::string> nick;
  std::string passwordFile;  // "" for none

  // Whether a server called any of `names` (the host it was reached at, as
  // typed and as dialled, and the name it announces) may hold ports this
  // rule matches.
  bool admits(const std::vector<std::string>& names) const;
  // Whether the rule matches `share` of a server called any of `names`.
  bool matches(const std::vector<std::string>& names, const PeerShare& share) const;
  // The same matches and password file, wherever the rule was written.
  bool sameAs(const ConnectRule& other) const;
};

class ConnectRules {
 public:
  static constexpr std::chrono::seconds kDefaultInterval{30};
  static constexpr std::chrono::seconds kShortestInterval{5};

  // No rules.
  ConnectRules() = default;
  // The rules of `files`. A line that cannot be used is a fault and left
  // out, as is a rule whose password file (which must be owned by root or
  // `owner`) will not do: the file is read and dropped.
  static ConnectRules read(const std::vector<std::string>& files, uid_t owner);

  bool empty() const { return rules_.empty(); }
  // In the order of the files and their lines.
  const std::vector<RuleFault>& faults() const { return faults_; }
  const std::vector<ConnectRule>& rules() const { return rules_; }
  std::chrono::seconds interval() const { return interval_; }
  // The first rule that matches `share` of a server called any of `names`.
  const ConnectRule* match(const std::vector<std::string>& names, const PeerShare& share) const;
  // Whether any rule may match a port of a server called any of `names`.
  bool admits(const std::vector<std::string>& names) const;
  // The servers that rules name without a pattern ("host" or "host:port"):
  // they are asked for their shares as those the search finds.
  std::vector<std::string> namedServers() const;
  // The same rules in the same order and the same interval.
  bool sameAs(const ConnectRules& other) const;

 private:
  ConnectRule parseConnect(const RuleLine& line, uid_t owner) const;
  void parseInterval(const RuleLine& line);

  std::vector<ConnectRule> rules_;
  std::vector<RuleFault> faults_;
  std::chrono::seconds interval_ = kDefaultInterval;
  bool intervalSet_ = false;
};

}  // namespace lumaportd
