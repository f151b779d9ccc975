/*
 * Builds a share or ignore rule from a split line: its name decides which keys it may have, then
 * the device matches and the share options are taken from the same values. Whatever is wrong
 * throws RuleError, so a rule is returned whole or not at all. An empty port in the options stands
 * for port=auto.
 */
#include "rules/share_rule.h"

#include <set>

namespace lumaportd {

namespace {

// An ignore rule takes matches only, so port= or nick= on it is refused as an unknown key.
const std::set<std::string> kMatchKeys = {"id", "serial", "class", "product", "socket"};
const std::set<std::string> kShareKeys = {"id",       "serial",   "class",   "product",
                                          "socket",   "port",     "nick",    "encrypt",
                                          "compress", "reverse",  "password-file"};

// The host of "host", "host:port" or "[address]:port", and the port when
// one is given; the share's TCP port is the one its server dials.
void takeReverse(const std::string& text, ShareOptions& options) {
  std::string host = text;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close != std::string::npos) {
      host = text.substr(1, close - 1);
      // When the bracket ends the text, compare() sees an empty string here and no port is taken.
      if (text.compare(close + 1, 1, ":") == 0) port = text.substr(close + 2);
    }
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string::npos) {
    host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  options.reverseHost = host;
  if (port.empty()) return;
  // This replaces the port set by port=, which shareOptions reads before it gets here: port=5000
  // with reverse=host:6000 gives 6000.
  options.port = portNumber(port);
  if (!options.port) throw RuleError("\"reverse\" wants HOST or HOST:PORT");
}

ShareOptions shareOptions(const std::map<std::string, std::string>& values) {
  ShareOptions options;
  auto port = values.find("port");
  if (port == values.end()) throw RuleError("share needs port=");
  if (port->second != "auto") {
    options.port = portNumber(port->second);
    if (!options.port) throw RuleError("\"port\" wants 1-65535 or auto");
  }
  // Keys that only match the device pass through untouched; takeValues has already refused unknown
  // ones.
  for (const auto& [key, value] : values) {
    if (key == "nick") options.nick = value;
    if (key == "encrypt") options.encrypt = parseYesNo(key, value);
    if (key == "compress") options.compress = parseYesNo(key, value);
    if (key == "reverse") takeReverse(value, options);
    if (key == "password-file") {
      if (value.empty() || value.front() != '/') {
        throw RuleError("\"password-file\" wants an absolute path");
      }
      options.passwordFile = value;
    }
  }
  return options;
}

}  // namespace

std::optional<unsigned short> portNumber(const std::string& text) {
  // Five digits at most keep std::stoul from overflowing, and the digit test keeps out the signs
  // and spaces it would accept. "65535" passes, "65536" fails the range test below, and "00080"
  // gives 80.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

ShareRule ShareRule::from(const RuleLine& line) {
  ShareRule rule;
  rule.where = line.where;
  rule.ignore = line.name == "ignore";
  // Tested before the keys, so that a misspelt rule name is reported as such and not as a wrong
  // key.
  if (!rule.ignore && line.name != "share") throw RuleError("unknown rule \"" + line.name + "\"");
  const std::map<std::string, std::string> values =
      takeValues(line, rule.ignore ? kMatchKeys : kShareKeys);
  rule.match = DeviceMatch::from(values);
  if (!rule.ignore) rule.options = shareOptions(values);
  return rule;
}

}  // namespace lumaportd
