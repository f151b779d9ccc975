/*
 * Reduces an address in text to its network prefix by zeroing the trailing bytes; an IPv4-mapped
 * address becomes IPv4 first, so that it takes the /24 path.
 */
#include "peer/wide_source.h"

#include <boost/asio/ip/address.hpp>

namespace lumaportd {

namespace ip = boost::asio::ip;

std::string wideSourceOf(const std::string& address) {
  boost::system::error_code error;
  ip::address parsed = ip::make_address(address, error);
  if (error) return address;
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    parsed = ip::make_address_v4(ip::v4_mapped, parsed.to_v6());
  }
  if (parsed.is_v4()) {
    ip::address_v4::bytes_type bytes = parsed.to_v4().to_bytes();
    bytes[3] = 0;
    return ip::address_v4(bytes).to_string() + "/24";
  }
  ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
  // Six bytes are 48 bits: 2001:db8:1:2::7 becomes 2001:db8:1::/48.
  for (std::size_t i = 6; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/48";
}

}  // namespace lumaportd
