/*
 * Turns the lines of the rule files into a ShareRules value and finds the rule for a device. A
 * line that throws RuleError becomes a fault and the loop goes on, so one bad line costs only
 * itself. Order decides twice: the first rule that matches a device wins, and the first valid
 * ports line is the one that counts.
 */
#include "rules/share_rules.h"

#include <utility>

#include "rules/password_file.h"
#include "rules/rule_files.h"

namespace lumaportd {

std::string PortRange::text() const {
  return std::to_string(first) + "-" + std::to_string(last);
}

ShareRules ShareRules::read(const std::vector<std::string>& files, uid_t owner) {
  ShareRules rules;
  bool portsSet = false;
  for (const RuleLine& line : readRuleLines(files, rules.faults_)) {
    try {
      if (line.name == "ports") {
        rules.setPorts(line, portsSet);
        continue;
      }
      ShareRule rule = ShareRule::from(line);
      if (!rule.options.passwordFile.empty()) readPasswordFile(rule.options.passwordFile, owner);
      rules.rules_.push_back(std::move(rule));
    } catch (const RuleError& error) {
      rules.faults_.push_back({line.where, error.what()});
    }
  }
  // Told in the order of the files and lines, they read as the files do.
  sortFaults(files, rules.faults_);
  return rules;
}

void ShareRules::setPorts(const RuleLine& line, bool& set) {
  if (set) throw RuleError("ports is set twice");
  const std::optional<std::string> range = takeSetting(line);
  const std::size_t dash = range ? range->find('-') : std::string::npos;
  if (dash == std::string::npos) throw RuleError("ports wants FIRST-LAST within 1-65535");
  const std::optional<unsigned short> first = portNumber(range->substr(0, dash));
  const std::optional<unsigned short> last = portNumber(range->substr(dash + 1));
  if (!first || !last || *first > *last) throw RuleError("ports wants FIRST-LAST within 1-65535");
  ports_ = {*first, *last};
  // Set only once the range is stored, so that a faulty ports line does not block a later good
  // one. 7400-7400 passes as a range of one port.
  set = true;
}

const ShareRule* ShareRules::match(const LocalDevice& device) const {
  for (const ShareRule& rule : rules_) {
    if (rule.match.matches(device)) return &rule;
  }
  return nullptr;
}

}  // namespace lumaportd
