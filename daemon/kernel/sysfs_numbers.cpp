/*
 * Turns the text of sysfs attributes into numbers, checking length and characters before
 * std::stoul so that malformed text gives 0 or nullopt instead of an exception.
 */
#include "kernel/sysfs_numbers.h"

#include <algorithm>
#include <utility>

namespace lumaportd {

int speedFromText(const std::string& text) {
  static const std::pair<const char*, int> speeds[] = {{"1.5", 1},  {"12", 2},    {"480", 3},
                                                       {"5000", 5}, {"10000", 6}, {"20000", 6}};
  for (const auto& [name, speed] : speeds) {
    if (text == name) return speed;
  }
  return 0;
}

std::uint32_t sysfsDecimal(const std::optional<std::string>& text) {
  if (!text) return 0;
  // For text of spaces alone the search gives npos, which min() cuts to the size, so substr()
  // returns "" instead of throwing.
  const std::string digits = text->substr(std::min(text->find_first_not_of(' '), text->size()));
  // Nine digits, 999999999 at most, fit in 32 bits.
  if (digits.empty() || digits.size() > 9) return 0;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return static_cast<std::uint32_t>(std::stoul(digits));
}

std::optional<std::uint32_t> sysfsHex(const std::optional<std::string>& text, std::uint32_t max) {
  // Eight hex digits just fill 32 bits.
  if (!text || text->empty() || text->size() > 8) return std::nullopt;
  if (text->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(*text, nullptr, 16);
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace lumaportd
