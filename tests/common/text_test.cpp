// Log level names and the white-space splitting the console relies on.
#include "tandrel/text.h"

#include <gtest/gtest.h>

namespace brannic {
namespace {

using Words = std::vector<std::string>;

// The position in the array is the level number, so the order of the names is part of the test: 0
// is "emergency", 7 is "debug".
TEST(LoglevelTest, NamesAndValuesMatch) {
  const char* const names[] = {"emergency", "alert",  "critical", "error",
                               "warning",   "notice", "info",     "debug"};
  for (int level = 0; level < 8; ++level) {
    EXPECT_EQ(names[level], getLoglevelStr(level));
    EXPECT_EQ(level, getLoglevelValue(names[level]));
  }
}

// An unknown level gives an empty name and an unknown name gives -1. Names must match exactly:
// other case, blanks around them, digits and short forms are refused.
TEST(LoglevelTest, OutOfRangeAndUnknown) {
  for (int level : {-1, 8, 100}) EXPECT_EQ("", getLoglevelStr(level));
  for (const char* name : {"", "Debug", "debug ", " info", "7", "warn"})
    EXPECT_EQ(-1, getLoglevelValue(name)) << name;
}

struct SplitCase {
  const char* text;
  // The most cuts to make, so up to n + 1 words result; 0 makes no cut and a negative n sets no
  // limit.
  long n;
  Words words;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsFromTheLeft) {
  EXPECT_EQ(GetParam().words, split(GetParam().text, GetParam().n));
}

// Once the cuts are used up, the rest loses its leading blanks but keeps inner and trailing ones:
// "  a b  c " with one cut gives "a" and "b  c ". This lets the last argument of a console command
// contain blanks. Text of blanks alone gives no words, not one empty word.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    testing::Values(SplitCase{"ls  local  ", 1, {"ls", "local  "}},
                    SplitCase{"", 1, {}}, SplitCase{" \t\n ", -1, {}},
                    SplitCase{"a b c", 0, {"a b c"}},
                    SplitCase{"a b c", -1, {"a", "b", "c"}},
                    SplitCase{"  a\tb\nc  ", -1, {"a", "b", "c"}},
                    SplitCase{"a b c", 5, {"a", "b", "c"}},
                    SplitCase{"  a b  c ", 1, {"a", "b  c "}},
                    SplitCase{"share 3240 1-1 n y y my pass",
                              5,
                              {"share", "3240", "1-1", "n", "y", "y my pass"}},
                    SplitCase{"a\vb\fc\rd", -1, {"a", "b", "c", "d"}},
                    SplitCase{"caf\xC3\xA9 x", -1, {"caf\xC3\xA9", "x"}},
                    // Not white space in the "C" locale, whatever the
                    // program's locale says about byte A0.
                    SplitCase{"a\xA0"
                              "b c",
                              -1,
                              {"a\xA0"
                               "b",
                               "c"}}));

// Shares SplitCase with the tests above; n again counts cuts, now made from the right end.
class RsplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(RsplitTest, CutsFromTheRight) {
  EXPECT_EQ(GetParam().words, rsplit(GetParam().text, GetParam().n));
}

// Here the uncut rest is the first word, and unlike in split it is trimmed at both ends: " x  y  z
// " with one cut gives "x  y" and "z". Blanks inside the rest stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, RsplitTest,
    testing::Values(SplitCase{"dev a b", 1, {"dev a", "b"}},
                    SplitCase{"dev a b", 5, {"dev", "a", "b"}},
                    SplitCase{"one", 1, {"one"}}, SplitCase{"", 1, {}},
                    SplitCase{"   ", -1, {}},
                    SplitCase{"  dev  a b  ", 0, {"dev  a b"}},
                    SplitCase{"  dev  a\tb  ", 2, {"dev", "a", "b"}},
                    SplitCase{" x  y  z ", 1, {"x  y", "z"}},
                    SplitCase{"a b c", -1, {"a", "b", "c"}}));

}  // namespace
}  // namespace brannic
