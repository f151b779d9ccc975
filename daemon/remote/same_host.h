// Whether two host names or addresses, as typed, name the same host: host
// names are compared without regard to case, and so are IPv6 addresses.
#pragma once

#include <string>

namespace lumaportd {

bool sameHost(const std::string& a, const std::string& b);

}  // namespace lumaportd
