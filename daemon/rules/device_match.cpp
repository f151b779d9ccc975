/*
 * Turns the id, serial, class, product and socket values of a rule into optional matches, then
 * holds a local device against those that were given. Parsing does the checking and throws
 * RuleError, so matching only compares. A value left out stays empty and constrains nothing, which
 * is why a rule with none of the five is refused: it would match every device.
 */
#include "rules/device_match.h"

#include <cctype>

#include "rules/rule_line.h"
#include "rules/text_pattern.h"

namespace lumaportd {

namespace {

std::optional<std::string> valueOf(const std::map<std::string, std::string>& values,
                                   const char* key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Exactly two hex digits: "08" gives 8 and "ff" gives 255, while "8" gives nothing. The digits are
// checked first because std::stoi would take "+8" and would stop quietly at a bad second
// character.
std::optional<int> classCode(const std::string& text) {
  if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
      !std::isxdigit(static_cast<unsigned char>(text[1]))) {
    return std::nullopt;
  }
  return std::stoi(text, nullptr, 16);
}

bool patternHolds(const std::optional<std::string>& pattern, const std::string& text) {
  return !pattern || matchesPattern(*pattern, text);
}

}  // namespace

DeviceMatch DeviceMatch::from(const std::map<std::string, std::string>& values) {
  DeviceMatch match;
  if (std::optional<std::string> id = valueOf(values, "id")) {
    match.id = UsbIdPattern::parse(*id);
    if (!match.id) throw RuleError("\"id\" wants VVVV:PPPP in hex, either half may be *");
  }
  if (std::optional<std::string> code = valueOf(values, "class")) {
    match.deviceClass = classCode(*code);
    if (!match.deviceClass) throw RuleError("\"class\" wants a class code of two hex digits");
  }
  match.serial = valueOf(values, "serial");
  match.product = valueOf(values, "product");
  match.socket = valueOf(values, "socket");
  if (!match.id && !match.deviceClass && !match.serial && !match.product && !match.socket) {
    throw RuleError("a rule needs at least one of: id, serial, class, product, socket");
  }
  return match;
}

bool DeviceMatch::matches(const LocalDevice& device) const {
  return (!id || id->matches(device.info.vendor_id, device.info.product_id)) &&
         (!deviceClass || device.hasClass(*deviceClass)) &&
         patternHolds(serial, device.info.serial) && patternHolds(product, device.info.product) &&
         patternHolds(socket, device.name);
}

}  // namespace lumaportd
