// The connect rules of a client daemon: which remote ports it connects by
// itself as soon as it finds them, and how often it searches the network for
// servers. doc/rules.md describes the lines and their faults.
//
// A rule's `server` matches only a host this daemon dials by itself: as a
// rule or the user names it, or as it was reached. A name a server announces
// on the network search picks nothing: whoever is on the network may
// announce any. So a rule that takes its servers from the search (without
// `server`, or with a pattern), or that sends a password, names the key its
// servers must show, or takes the key pinned before for the one host it names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "peer/known_servers.h"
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
  // The fingerprint its servers must show: from `key`, or the key pinned
  // for its server when the rule needs one and gives none.
  std::optional<std::string> key;

  // Whether a server dialled as any of `hosts` (as named and as reached,
  // never as it announces itself) may hold ports this rule matches.
  bool admits(const std::vector<std::string>& hosts) const;
  // Whether the rule matches `share` of a server dialled as any of `hosts`,
  // whatever key the server shows.
  bool matches(const std::vector<std::string>& hosts, const PeerShare& share) const;
  // Whether a server showing the key `fingerprint` may hold its ports.
  bool trusts(const std::string& fingerprint) const { return !key || *key == fingerprint; }
  // The same matches, key and password file, wherever the rule was written.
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
  // `owner`) will not do (the file is read and dropped), and one that needs
  // a key but names none, of a server `known` has no key pinned for.
  static ConnectRules read(const std::vector<std::string>& files, uid_t owner,
                           const KnownServers& known);

  bool empty() const { return rules_.empty(); }
  // In the order of the files and their lines.
  const std::vector<RuleFault>& faults() const { return faults_; }
  const std::vector<ConnectRule>& rules() const { return rules_; }
  std::chrono::seconds interval() const { return interval_; }
  // The first rule that matches `share` of a server dialled as any of
  // `hosts` which shows the key `fingerprint`.
  const ConnectRule* match(const std::vector<std::string>& hosts, const std::string& fingerprint,
                           const PeerShare& share) const;
  // The first rule that would match `share` but for the key `fingerprint`.
  const ConnectRule* distrusting(const std::vector<std::string>& hosts,
                                 const std::string& fingerprint, const PeerShare& share) const;
  // Whether any rule may match a port of a server dialled as any of `hosts`.
  bool admits(const std::vector<std::string>& hosts) const;
  // The servers that rules name without a pattern ("host" or "host:port"):
  // they are asked for their shares as those the search finds.
  std::vector<std::string> namedServers() const;
  // The same rules in the same order and the same interval.
  bool sameAs(const ConnectRules& other) const;

 private:
  ConnectRule parseConnect(const RuleLine& line, uid_t owner, const KnownServers& known) const;
  void parseInterval(const RuleLine& line);

  std::vector<ConnectRule> rules_;
  std::vector<RuleFault> faults_;
  std::chrono::seconds interval_ = kDefaultInterval;
  bool intervalSet_ = false;
};

}  // namespace lumaportd
