// Natural order of device names: runs of digits compare as numbers, so that
// 1-1.2 sorts before 1-1.10 and usb2 before usb10.
#pragma once

#include <string>

namespace lumaportd {

bool naturalLess(const std::string& a, const std::string& b);

struct NaturalLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return naturalLess(a, b);
  }
};

}  // namespace lumaportd
