#include "rules/text_pattern.h"

#include <fnmatch.h>

namespace lumaportd {

bool matchesPattern(const std::string& pattern, const std::string& text, bool ignoreCase) {
  // Without FNM_PATHNAME and FNM_PERIOD, '/' and a leading '.' are plain
  // characters; a NUL in either text could only cut it short, so none matches.
  if (pattern.find('\0') != std::string::npos || text.find('\0') != std::string::npos) {
    return false;
  }
  return ::fnmatch(pattern.c_str(), text.c_str(), ignoreCase ? FNM_CASEFOLD : 0) == 0;
}

}  // namespace lumaportd
