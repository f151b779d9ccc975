// Where a connection comes from, as the limits on peers count it: an IPv4
// address alone, an IPv6 address by its /64 (one host or LAN is given a whole
// /64, so its addresses count as one source). An IPv4 client reaching a
// dual-stack listener (::ffff:a.b.c.d) is counted by its IPv4 address.
#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace lumaportd {

// "192.0.2.7", or "2001:db8:1:2::/64".
std::string sourceOf(const boost::asio::ip::address& address);
// The same for an address in text; text that is not an address is its own source.
std::string sourceOf(const std::string& address);

}  // namespace lumaportd
