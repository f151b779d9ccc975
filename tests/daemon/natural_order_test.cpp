/*
 * Checks an ordering of device names in which runs of digits compare as numbers.
 */
#include "devices/natural_order.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

struct OrderCase {
  const char* less;
  const char* more;
};

class NaturalOrderTest : public testing::TestWithParam<OrderCase> {};

// Both directions are tested, as sorting needs a strict order.
TEST_P(NaturalOrderTest, OrdersStrictly) {
  EXPECT_TRUE(naturalLess(GetParam().less, GetParam().more));
  EXPECT_FALSE(naturalLess(GetParam().more, GetParam().less));
}

// By characters "1-1.10" would precede "1-1.2"; as numbers 2 comes before 10. Equal numbers are
// settled by leading zeros, 1 before 01, so different names do not tie.
INSTANTIATE_TEST_SUITE_P(
    Names, NaturalOrderTest,
    testing::Values(OrderCase{"1-1.2", "1-1.10"}, OrderCase{"1-1", "1-1.2"},
                    OrderCase{"1-9", "1-10"}, OrderCase{"2-1", "10-1"},
                    OrderCase{"1-1.2", "1-1.2.1"}, OrderCase{"usb2", "usb10"},
                    OrderCase{"2-1", "usb1"}, OrderCase{"1-1.1", "1-1.01"},
                    OrderCase{"", "1"}));

TEST(NaturalOrder, EqualNamesAreNotLess) {
  EXPECT_FALSE(naturalLess("1-1.2", "1-1.2"));
  EXPECT_FALSE(naturalLess("", ""));
}

}  // namespace
}  // namespace lumaportd
