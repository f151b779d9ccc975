// Where a connection comes from, as the limits on peers count it:
// - a source: an IPv4 address alone, an IPv6 address by its /64 (one host or
//   LAN is given a whole /64, so its addresses count as one source), but a
//   link-local IPv6 address (fe80::/10) alone, as every neighbour has one in
//   the same fe80::/64;
// - a group, wider, with looser limits: the IPv4 /24, the IPv6 /48, and for
//   a link-local address its /64 on its interface.
// An IPv4 client reaching a dual-stack listener (::ffff:a.b.c.d) is counted
// by its IPv4 address.
#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace lumaportd {

// "192.0.2.7", "2001:db8:1:2::/64", or "fe80::7%eth0".
std::string sourceOf(const boost::asio::ip::address& address);
// The same for an address in text; text that is not an address is its own source.
std::string sourceOf(const std::string& address);

// "192.0.2.0/24", "2001:db8:1::/48", or "fe80::%eth0/64".
std::string groupOf(const boost::asio::ip::address& address);
std::string groupOf(const std::string& address);

}  // namespace lumaportd
