/*
 * Compares two host names as plain text, looking nothing up.
 */
#include "remote/same_host.h"

#include <algorithm>
#include <cctype>

namespace lumaportd {

bool sameHost(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Without the cast, a negative char would be undefined behaviour in tolower().
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace lumaportd
