// Opens test connections from a chosen local address: IPv4, IPv6 or
// link-local with its interface ("fe80::2%v0"), numeric only.
#pragma once

#include <string>

namespace peer_test {

// A TCP connection from `source` to `target`:`port`; an empty `target` is
// the loopback address of the source's family. -1 when it fails at once,
// errno saying why. With `nonBlocking`, the connection may still be under way.
int dialFrom(const std::string& source, const std::string& target, unsigned short port,
             bool nonBlocking);

}  // namespace peer_test
