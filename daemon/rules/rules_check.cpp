#include "rules/rules_check.h"

#include <cstdio>
#include <optional>

#include "rules/connect_rules.h"
#include "rules/rule_port.h"
#include "rules/share_rules.h"
#include "sharing/share_manager.h"

namespace lumaportd {

namespace {

// `text` in double quotes, with '"' and '\' escaped as in a rules file.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result += '\\';
    result += c;
  }
  return result + "\"";
}

std::string ids(const LocalDevice& device) {
  // Four digits, a colon and four digits make nine characters and the ending null; the masks keep
  // each half to four digits.
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", device.info.vendor_id & 0xffff,
                device.info.product_id & 0xffff);
  return text;
}

}  // namespace

int checkShareRules(const std::vector<std::string>& files, uid_t owner,
                    const std::vector<LocalDevice>& devices, std::ostream& out) {
  const ShareRules rules = ShareRules::read(files, owner);
  for (const RuleFault& fault : rules.faults()) out << fault.text() << "\n";
  // The ports the daemon's shares would hold, taken in the daemon's order.
  HeldPorts held;
  for (const LocalDevice& device : devices) {
    if (device.isHub()) continue;
    out << device.name << " " << ids(device) << " " << quoted(device.displayName()) << ": ";
    const ShareRule* rule = rules.match(device);
    if (!rule) {
      out << "no rule\n";
      continue;
    }
    const std::string where = rule->where.text();
    if (rule->ignore) {
      out << "ignored by " << where << "\n";
      continue;
    }
    try {
      const std::optional<unsigned short> port =
          takeRulePort(device.name, rule->options, rules.ports(), held, [](unsigned short) {});
      if (port) {
        if (rule->options.reverseHost.empty()) held.emplace(*port, device.name);
        out << "share on port " << *port << " by " << where << "\n";
      } else {
        out << "no port of " << rules.ports().text() << " is left for the share by " << where
            << "\n";
      }
    } catch (const ShareError& refused) {
      out << "refused by " << where << ": " << refused.what() << "\n";
    }
  }
  return rules.faults().empty() ? 0 : 1;
}

int checkConnectRules(const std::vector<std::string>& files, uid_t owner,
                      const KnownServers& known, std::ostream& out) {
  const ConnectRules rules = ConnectRules::read(files, owner, known);
  for (const RuleFault& fault : rules.faults()) out << fault.text() << "\n";
  return rules.faults().empty() ? 0 : 1;
}

}  // namespace lumaportd
