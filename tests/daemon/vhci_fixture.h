// The vhci-hcd status files of tests/fixtures/vhci, and ports marked in use
// in them, for tests that play vhci-hcd on a sysfs tree of their own.
#pragma once

#include <string>

namespace lumaportd::test {

// The fixture file `name` ("status" or "status.1").
std::string fixture(const char* name);

// Marks `port` of a status text used by a device of `speed` at `busid`.
std::string used(const std::string& status, int port, int speed, const std::string& busid);

}  // namespace lumaportd::test
