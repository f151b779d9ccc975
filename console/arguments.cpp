/*
 * Turns typed argument words into hosts, ports, flags and times by fixed rules. The functions
 * share no state and report bad text through their result, not by throwing. splitHostPort only
 * cuts the text and checks neither half, while parsePort and parseWaitTime write their output only
 * on success.
 */
#include "arguments.h"

#include <cmath>
#include <cstdlib>

#include <boost/algorithm/string/case_conv.hpp>

void splitHostPort(const std::string& text, std::string& host,
                   std::string& port) {
  const auto close = text.find(']');
  // Brackets are tried first because an IPv6 host holds colons itself: "[::1]:80" gives "::1" and
  // "80".
  if (!text.empty() && text[0] == '[' && close != std::string::npos &&
      close + 1 < text.size() && text[close + 1] == ':') {
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    return;
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    host.clear();
    port = text;
    return;
  }
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
}

bool parsePort(const std::string& text, unsigned short& port) {
  size_t pos = 0;
  bool negate = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negate = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) return false;
  unsigned long value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so a long run of digits cannot overflow `value`.
    if (value > 65535) return false;
  }
  // The remainder maps "-0" to 0, which the next line rejects.
  if (negate) value = (65536 - value) % 65536;
  if (value == 0) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

bool parseFlag(const std::string& text, const char* word) {
  if (text == "1" || text == "+1") return true;
  if (text == "0" || text == "+0" || text == "-0") return false;
  const std::string upper = boost::to_upper_copy(text);
  return upper == "Y" || upper == "YES" || upper == "TRUE" || upper == word;
}

bool parseWaitTime(const std::string& text, int& milliseconds) {
  // Keeps out forms strtof would accept, such as "inf", "nan", hexadecimal and leading blanks.
  if (text.empty() ||
      text.find_first_not_of("+-0123456789.eE") != std::string::npos)
    return false;
  char* end = nullptr;
  const float seconds = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds))
    return false;
  const float value = std::trunc(seconds * 1000.0f);
  if (!(value >= -2147483648.0f && value < 2147483648.0f) || value == 0.0f)
    return false;
  milliseconds = static_cast<int>(value);
  return true;
}

bool isPrefixOf(const std::string& text, const std::string& word) {
  return !text.empty() && text.size() <= word.size() &&
         word.compare(0, text.size(), text) == 0;
}
