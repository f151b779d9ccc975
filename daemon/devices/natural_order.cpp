#include "devices/natural_order.h"

#include <cctype>

namespace lumaportd {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Compares the digit runs starting at a[i] and b[j] by value, moving i and j
// past them. Leading zeros do not count, except to break a tie (1 < 01).
int compareNumbers(const std::string& a, size_t& i, const std::string& b,
                   size_t& j) {
  size_t ai = i, bj = j;
  while (ai < a.size() && a[ai] == '0') ++ai;
  while (bj < b.size() && b[bj] == '0') ++bj;
  size_t aEnd = ai, bEnd = bj;
  while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
  while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
  int result = 0;
  if (aEnd - ai != bEnd - bj) {
    result = aEnd - ai < bEnd - bj ? -1 : 1;
  } else {
    int digits = a.compare(ai, aEnd - ai, b, bj, bEnd - bj);
    result = digits < 0 ? -1 : (digits > 0 ? 1 : 0);
  }
  if (result == 0 && aEnd - i != bEnd - j) result = aEnd - i < bEnd - j ? -1 : 1;
  i = aEnd;
  j = bEnd;
  return result;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      int order = compareNumbers(a, i, b, j);
      if (order != 0) return order < 0;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace lumaportd
