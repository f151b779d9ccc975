// The share rules of one load: the `share` and `ignore` rules in the order of
// their files and lines, the range of `port=auto`, and the faults of the
// lines that were left out.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "devices/local_device.h"
#include "rules/rule_line.h"
#include "rules/share_rule.h"

namespace lumaportd {

struct PortRange {
  unsigned short first = 7300;
  unsigned short last = 7399;

  bool holds(unsigned short port) const { return port >= first && port <= last; }
  std::string text() const;  // "FIRST-LAST"
};

class ShareRules {
 public:
  // No rules.
  ShareRules() = default;
  // The rules of `files`. The password file of a rule is read (for a daemon
  // running as `owner`) and dropped: a rule whose file will not do is left
  // out with the fault.
  static ShareRules read(const std::vector<std::string>& files, uid_t owner);

  // The first rule that matches `device`; nullptr when none does.
  const ShareRule* match(const LocalDevice& device) const;
  const std::vector<ShareRule>& rules() const { return rules_; }
  const std::vector<RuleFault>& faults() const { return faults_; }
  const PortRange& ports() const { return ports_; }

 private:
  void setPorts(const RuleLine& line, bool& set);

  std::vector<ShareRule> rules_;
  std::vector<RuleFault> faults_;
  PortRange ports_;
};

}  // namespace lumaportd
