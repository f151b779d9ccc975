// A wider source than an address: its IPv4 /24 or IPv6 /48, what one LAN or
// site is commonly given, so that a peer rotating its addresses within its
// own network stays one source. An IPv4 client reaching a dual-stack listener
// (::ffff:a.b.c.d) counts by its IPv4 address.
#pragma once

#include <string>

namespace lumaportd {

// "192.0.2.0/24", "2001:db8:1::/48"; text that is not an address is its own source.
std::string wideSourceOf(const std::string& address);

}  // namespace lumaportd
