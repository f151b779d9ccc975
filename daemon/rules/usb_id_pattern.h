// A vendor:product pair as rules give it, "0781:5567", either half may be *.
#pragma once

#include <optional>
#include <string>

namespace lumaportd {

struct UsbIdPattern {
  std::optional<int> vendor, product;  // none for *

  // Nullopt unless `text` is VVVV:PPPP with four hex digits or * each side.
  static std::optional<UsbIdPattern> parse(const std::string& text);
  bool matches(int vendorId, int productId) const;
};

}  // namespace lumaportd
