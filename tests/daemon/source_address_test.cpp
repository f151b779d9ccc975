/*
 * Checks the text under which sourceOf() counts a peer: an IPv4 address whole, also when mapped
 * into IPv6, and an IPv6 address by its first 64 bits, so that addresses within one /64 count as
 * one source; text that is no address stays unchanged.
 */
#include "peer/source_address.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

struct SourceCase {
  const char* address;
  const char* source;
};

class SourceOfTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceOfTest, CountsIPv4ByAddressAndIPv6ByItsSlash64) {
  EXPECT_EQ(sourceOf(std::string(GetParam().address)), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SourceOfTest,
    testing::Values(SourceCase{"192.0.2.7", "192.0.2.7"},
                    SourceCase{"::ffff:192.0.2.7", "192.0.2.7"},
                    SourceCase{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
                    SourceCase{"2001:db8:1:2::1", "2001:db8:1:2::/64"},
                    SourceCase{"2001:db8:1:3::1", "2001:db8:1:3::/64"},
                    SourceCase{"::1", "::/64"},
                    SourceCase{"not an address", "not an address"}));

}  // namespace
}  // namespace lumaportd
