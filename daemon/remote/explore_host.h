// A server as explore and the connect rules name it: "host", "host:port" or
// "[v6]:port", the port by default the explore port.
#pragma once

#include <string>
#include <utility>

namespace lumaportd {

// The host and the TCP port; the port is 0 when `text` names no host.
std::pair<std::string, unsigned short> splitExploreHost(const std::string& text);

}  // namespace lumaportd
