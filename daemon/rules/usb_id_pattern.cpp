/*
 * Parses and matches vendor:product patterns: parse() splits at the first colon and hands each
 * side to parseHalf(), and matches() lets an empty half accept any id.
 */
#include "rules/usb_id_pattern.h"

#include <cctype>

namespace lumaportd {

namespace {

// false unless `half` is * (nothing stored) or four hex digits.
bool parseHalf(const std::string& half, std::optional<int>& value) {
  if (half == "*") return true;
  if (half.size() != 4) return false;
  for (char c : half) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  // Four hex digits reach ffff at most, so stoi cannot overflow; 0781 gives 1921.
  value = std::stoi(half, nullptr, 16);
  return true;
}

}  // namespace

std::optional<UsbIdPattern> UsbIdPattern::parse(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  UsbIdPattern pattern;
  if (!parseHalf(text.substr(0, colon), pattern.vendor) ||
      !parseHalf(text.substr(colon + 1), pattern.product)) {
    return std::nullopt;
  }
  return pattern;
}

bool UsbIdPattern::matches(int vendorId, int productId) const {
  return (!vendor || *vendor == vendorId) && (!product || *product == productId);
}

}  // namespace lumaportd
