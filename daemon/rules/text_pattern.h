// Shell patterns for the text that rules match: * any text, ? one character,
// [...] one of a set.
#pragma once

#include <string>

namespace lumaportd {

bool matchesPattern(const std::string& pattern, const std::string& text, bool ignoreCase = false);

}  // namespace lumaportd
