/*
 * Reduces an address to the text under which connections from one source are counted together.
 */
#include "peer/source_address.h"

namespace lumaportd {

namespace ip = boost::asio::ip;

std::string sourceOf(const ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const ip::address_v6 v6 = address.to_v6();
  // Must come before the masking below, which would turn every mapped address into "::/64".
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  // Rebuilding from the bytes alone also drops any scope id.
  return ip::address_v6(bytes).to_string() + "/64";
}

std::string sourceOf(const std::string& address) {
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(address, error);
  return error ? address : sourceOf(parsed);
}

}  // namespace lumaportd
