#include "rules/rules_check.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "rules/connect_rules.h"
#include "rules/share_rules.h"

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
  std::map<std::string, const ShareRule*> matched;
  std::set<unsigned> taken;
  for (const LocalDevice& device : devices) {
    if (device.isHub()) continue;
    const ShareRule* rule = rules.match(device);
    matched[device.name] = rule;
    if (rule && !rule->ignore && rule->options.port) taken.insert(*rule->options.port);
  }
  for (const LocalDevice& device : devices) {
    if (device.isHub()) continue;
    out << device.name << " " << ids(device) << " " << quoted(device.displayName()) << ": ";
    const ShareRule* rule = matched[device.name];
    if (!rule) {
      out << "no rule\n";
    } else if (rule->ignore) {
      out << "ignored by " << rule->where.text() << "\n";
    } else {
      std::optional<unsigned> port = rule->options.port;
      for (unsigned free = rules.ports().first; !port && free <= rules.ports().last; ++free) {
        if (taken.count(free) == 0) port = free;
      }
      if (port) {
        taken.insert(*port);
        out << "share on port " << *port << " by " << rule->where.text() << "\n";
      } else {
        out << "no port of " << rules.ports().text() << " is left for the share by "
            << rule->where.text() << "\n";
      }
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
