// One `share` or `ignore` line of the share rules: the devices it matches and,
// for `share`, the options of the share it makes.
#pragma once

#include <optional>
#include <string>

#include "rules/device_match.h"
#include "rules/rule_line.h"

namespace lumaportd {

struct ShareOptions {
  std::optional<unsigned short> port;  // nothing: auto, from the ports range
  std::string nick;
  bool encrypt = false;
  bool compress = false;
  std::string reverseHost;  // "" unless the server dials out
  std::string passwordFile;  // "" for none
};

struct ShareRule {
  RuleLocation where;
  bool ignore = false;  // keeps the devices it matches from every later rule
  DeviceMatch match;
  ShareOptions options;

  // The rule of a `share` or `ignore` line. Throws RuleError for anything
  // else it cannot take.
  static ShareRule from(const RuleLine& line);
};

// A TCP port in decimal digits, 1-65535.
std::optional<unsigned short> portNumber(const std::string& text);

}  // namespace lumaportd
