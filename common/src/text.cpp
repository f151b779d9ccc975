// Log level names and the white-space splitting the console's command
// arguments rely on.
#include "tandrel/text.h"

#include <cctype>

namespace brannic {

namespace {

// The position is the level, from 0 for "emergency" to 7 for "debug". Both lookups below depend on
// this order, and kLevelCount must equal the number of names.
const char* const kLevelNames[] = {"emergency", "alert",  "critical", "error",
                                   "warning",   "notice", "info",     "debug"};
constexpr int kLevelCount = 8;

// isspace() of the "C" locale, whatever locale the program has set.
bool isBlank(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string getLoglevelStr(int level) {
  if (level < 0 || level >= kLevelCount) return "";
  return kLevelNames[level];
}

int getLoglevelValue(const std::string& name) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (name == kLevelNames[level]) return level;
  }
  return -1;
}

// A limit n >= 0 counts the words cut off before the rest is kept as one piece, inner and trailing
// blanks included: "a b  c " with n = 1 gives "a" and "b  c ". A negative n sets no limit.
std::vector<std::string> split(const std::string& text, long n) {
  std::vector<std::string> words;
  size_t pos = 0;
  const size_t size = text.size();
  for (;;) {
    while (pos < size && isBlank(text[pos])) ++pos;
    if (pos == size) break;
    if (n >= 0 && static_cast<long>(words.size()) == n) {
      words.push_back(text.substr(pos));
      break;
    }
    size_t end = pos;
    while (end < size && !isBlank(text[end])) ++end;
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Works as split does but from the right, so the uncut rest comes first: " a b  c" with n = 1
// gives "a b" and "c".
std::vector<std::string> rsplit(const std::string& text, long n) {
  std::vector<std::string> tail;  // the last words, right to left
  size_t end = text.size();
  for (;;) {
    while (end > 0 && isBlank(text[end - 1])) --end;
    if (end == 0) break;
    size_t begin = end;
    while (begin > 0 && !isBlank(text[begin - 1])) --begin;
    if (n >= 0 && static_cast<long>(tail.size()) == n) {
      // This scan needs no bounds test: text[end - 1] is known to be non-blank, so it stops before
      // end.
      size_t first = 0;
      while (isBlank(text[first])) ++first;
      tail.push_back(text.substr(first, end - first));
      break;
    }
    tail.push_back(text.substr(begin, end - begin));
    end = begin;
  }
  return std::vector<std::string>(tail.rbegin(), tail.rend());
}

}  // namespace brannic
