#include "peer/source_address.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

struct SourceCase {
  const char* address;
  const char* source;
  const char* group;
};

class SourceOfTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceOfTest, CountsIPv4ByAddressAndIPv6ByItsSlash64) {
  EXPECT_EQ(sourceOf(std::string(GetParam().address)), GetParam().source);
}

TEST_P(SourceOfTest, GroupsIPv4BySlash24AndIPv6BySlash48) {
  EXPECT_EQ(groupOf(std::string(GetParam().address)), GetParam().group);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SourceOfTest,
    testing::Values(
        SourceCase{"192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        SourceCase{"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        SourceCase{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        SourceCase{"2001:db8:1:2::1", "2001:db8:1:2::/64", "2001:db8:1::/48"},
        SourceCase{"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1::/48"},
        SourceCase{"2001:db8:2:3::1", "2001:db8:2:3::/64", "2001:db8:2::/48"},
        // Every neighbour has a link-local address in fe80::/64: each counts alone.
        SourceCase{"fe80::1", "fe80::1", "fe80::/64"},
        SourceCase{"fe80::2:3:4:5", "fe80::2:3:4:5", "fe80::/64"},
        SourceCase{"febf::1", "febf::1", "febf::/64"},
        SourceCase{"fec0::1", "fec0::/64", "fec0::/48"},
        SourceCase{"::1", "::/64", "::/48"},
        SourceCase{"not an address", "not an address", "not an address"}));

}  // namespace
}  // namespace lumaportd
