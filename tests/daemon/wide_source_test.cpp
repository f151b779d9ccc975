#include "peer/wide_source.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

struct WideCase {
  const char* address;
  const char* source;
};

class WideSourceTest : public testing::TestWithParam<WideCase> {};

TEST_P(WideSourceTest, CountsIPv4ByItsSlash24AndIPv6ByItsSlash48) {
  EXPECT_EQ(wideSourceOf(GetParam().address), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WideSourceTest,
    testing::Values(WideCase{"192.0.2.7", "192.0.2.0/24"},
                    WideCase{"192.0.2.255", "192.0.2.0/24"},
                    WideCase{"192.0.3.7", "192.0.3.0/24"},
                    WideCase{"::ffff:192.0.2.7", "192.0.2.0/24"},
                    WideCase{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1::/48"},
                    WideCase{"2001:db8:1:ffff::1", "2001:db8:1::/48"},
                    WideCase{"2001:db8:2::1", "2001:db8:2::/48"},
                    WideCase{"not an address", "not an address"}));

}  // namespace
}  // namespace lumaportd
