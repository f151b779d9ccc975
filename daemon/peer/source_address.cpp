/*
 * Turns an address into the text under which peers are counted. Both groupings first ask v4Of()
 * whether the address is really IPv4 and otherwise cut the IPv6 bytes with prefixOf(); the
 * overloads for text parse it in ofText() and then take the same path.
 */
#include "peer/source_address.h"

#include <optional>

namespace lumaportd {

namespace ip = boost::asio::ip;

namespace {

// The IPv4 address of `address`, also when it reached a dual-stack listener.
std::optional<ip::address_v4> v4Of(const ip::address& address) {
  // to_v6() throws for an IPv4 address, so this case has to come first.
  if (address.is_v4()) return address.to_v4();
  if (address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return std::nullopt;
}

// `address` with all but its first `bits` bits zero, as "prefix/bits".
std::string prefixOf(const ip::address_v6& address, std::size_t bits) {
  ip::address_v6::bytes_type bytes = address.to_bytes();
  // `bits` has to be a multiple of 8, as whole bytes are cleared: 48 clears bytes 6 to 15, 64
  // clears bytes 8 to 15.
  for (std::size_t i = bits / 8; i < bytes.size(); ++i) bytes[i] = 0;
  // The scope id stays, so the same link-local prefix on two interfaces gives two texts.
  return ip::address_v6(bytes, address.scope_id()).to_string() + "/" + std::to_string(bits);
}

template <typename Grouping>
std::string ofText(const std::string& address, Grouping grouping) {
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(address, error);
  return error ? address : grouping(parsed);
}

}  // namespace

std::string sourceOf(const ip::address& address) {
  // Without this step every ::ffff:a.b.c.d client would fall into the one ::/64.
  if (const std::optional<ip::address_v4> v4 = v4Of(address)) return v4->to_string();
  const ip::address_v6 v6 = address.to_v6();
  if (v6.is_link_local()) return v6.to_string();
  return prefixOf(v6, 64);
}

std::string sourceOf(const std::string& address) {
  return ofText(address, [](const ip::address& parsed) { return sourceOf(parsed); });
}

std::string groupOf(const ip::address& address) {
  if (const std::optional<ip::address_v4> v4 = v4Of(address)) {
    return ip::address_v4(v4->to_uint() & 0xffffff00u).to_string() + "/24";
  }
  const ip::address_v6 v6 = address.to_v6();
  return prefixOf(v6, v6.is_link_local() ? 64 : 48);
}

std::string groupOf(const std::string& address) {
  return ofText(address, [](const ip::address& parsed) { return groupOf(parsed); });
}

}  // namespace lumaportd
