// A failure of the kernel's USB/IP drivers, with the text to show the user:
// what could not be done, to which device, and why.
#pragma once

#include <stdexcept>

namespace lumaportd {

struct KernelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace lumaportd
