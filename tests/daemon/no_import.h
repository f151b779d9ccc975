// A kernel that imports nothing: for tests of the client side that never get
// as far as handing a device to vhci-hcd.
#pragma once

#include <cstdint>

#include "kernel/usb_import.h"

namespace lumaportd::test {

class NoImport : public UsbImport {
 public:
  int freePort(std::uint32_t, std::uint32_t, int) override { return -1; }
  void attach(int, int, std::uint32_t, std::uint32_t, int) override {}
  bool attached(int) override { return false; }
  void detach(int) override {}
};

}  // namespace lumaportd::test
