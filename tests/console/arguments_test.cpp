// The argument helpers of the console: "[host:]tcp_port", ports, flags,
// wait times and keyword prefixes.
#include "arguments.h"

#include <gtest/gtest.h>

namespace {

// The port stays text at this stage; splitHostPort does not check that it is a number.
struct HostPortCase {
  const char* text;
  const char* host;
  const char* port;
};

class SplitHostPortTest : public ::testing::TestWithParam<HostPortCase> {};

TEST_P(SplitHostPortTest, Splits) {
  // Both strings start filled, so a case that expects an empty part also proves that the old value
  // is overwritten.
  std::string host = "stale", port = "stale";
  splitHostPort(GetParam().text, host, port);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
}

// Text without a colon is all port, with an empty host. Brackets are removed only when a colon
// directly follows the closing one; otherwise the text is cut at its first colon, and the opening
// bracket stays in the host, as in "[fe80::1]" giving "[fe80" and ":1]".
INSTANTIATE_TEST_SUITE_P(
    Forms, SplitHostPortTest,
    ::testing::Values(HostPortCase{"3240", "", "3240"},
                      HostPortCase{"", "", ""},
                      HostPortCase{"myhost:3240", "myhost", "3240"},
                      HostPortCase{"192.168.1.20:", "192.168.1.20", ""},
                      HostPortCase{":3240", "", "3240"},
                      HostPortCase{"[fe80::1]:3240", "fe80::1", "3240"},
                      HostPortCase{"[fe80::1]:", "fe80::1", ""},
                      // Without brackets the first colon cuts.
                      HostPortCase{"fe80::1:3240", "fe80", ":1:3240"},
                      // A bracket not followed by a colon is no IPv6 form.
                      HostPortCase{"[fe80::1]3240", "[fe80", ":1]3240"},
                      HostPortCase{"[fe80::1]", "[fe80", ":1]"},
                      HostPortCase{"a:b:c", "a", "b:c"}));

struct PortCase {
  const char* text;
  bool ok;
  // Looked at only when ok is true; the failing rows just fill it with 0.
  unsigned short port;
};

class ParsePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ParsePortTest, Converts) {
  // No row expects 4711, so a port that was written by mistake shows up.
  unsigned short port = 4711;
  EXPECT_EQ(parsePort(GetParam().text, port), GetParam().ok);
  // A failed conversion leaves the port as it was.
  EXPECT_EQ(port, GetParam().ok ? GetParam().port : 4711);
}

// One sign is allowed, and a minus wraps around 65536: "-1" gives 65536 - 1 = 65535 and "-65535"
// gives 1. The digits must lie in 1 to 65535 before the sign is applied, so 0 and 65536 fail with
// either sign. Leading zeros do not mean octal, and blanks, fractions and hexadecimal digits are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Values, ParsePortTest,
    ::testing::Values(PortCase{"3240", true, 3240}, PortCase{"1", true, 1},
                      PortCase{"+1", true, 1}, PortCase{"65535", true, 65535},
                      PortCase{"003240", true, 3240},
                      PortCase{"-1", true, 65535},
                      PortCase{"-65535", true, 1},
                      PortCase{"0", false, 0}, PortCase{"-0", false, 0},
                      PortCase{"+0", false, 0}, PortCase{"65536", false, 0},
                      PortCase{"-65536", false, 0},
                      PortCase{"99999999999999999999", false, 0},
                      PortCase{"", false, 0}, PortCase{"-", false, 0},
                      PortCase{"+", false, 0}, PortCase{"+-1", false, 0},
                      PortCase{"--1", false, 0}, PortCase{" 1", false, 0},
                      PortCase{"1 ", false, 0}, PortCase{"abc", false, 0},
                      PortCase{"12a", false, 0}, PortCase{"0x10", false, 0},
                      PortCase{"1.5", false, 0}));

struct FlagCase {
  const char* text;
  // The keyword that switches this flag on, given in upper case while the text may use any case.
  const char* word;
  bool value;
};

class ParseFlagTest : public ::testing::TestWithParam<FlagCase> {};

// parseFlag has no way to report bad text: whatever it does not recognise reads as false, the same
// as a plain "no".
TEST_P(ParseFlagTest, Reads) {
  EXPECT_EQ(parseFlag(GetParam().text, GetParam().word), GetParam().value)
      << GetParam().text;
}

// A number counts by its exact spelling apart from one sign, so "+1" is true but "01" is false.
// Words must match whole: "y", "yes" and "true" work for each flag, "yess" and " y" do not.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseFlagTest,
    ::testing::Values(FlagCase{"1", "ENCRYPT", true},
                      FlagCase{"+1", "ENCRYPT", true},
                      FlagCase{"0", "ENCRYPT", false},
                      FlagCase{"+0", "ENCRYPT", false},
                      FlagCase{"-0", "ENCRYPT", false},
                      // Only 0 and 1 are numbers.
                      FlagCase{"2", "ENCRYPT", false},
                      FlagCase{"10", "ENCRYPT", false},
                      FlagCase{"-1", "ENCRYPT", false},
                      FlagCase{"01", "ENCRYPT", false},
                      FlagCase{"y", "ENCRYPT", true},
                      FlagCase{"Y", "ENCRYPT", true},
                      FlagCase{"yes", "ENCRYPT", true},
                      FlagCase{"YeS", "ENCRYPT", true},
                      FlagCase{"true", "ENCRYPT", true},
                      FlagCase{"TRUE", "COMPRESS", true},
                      FlagCase{"encrypt", "ENCRYPT", true},
                      FlagCase{"Encrypt", "ENCRYPT", true},
                      FlagCase{"compress", "COMPRESS", true},
                      // Each flag knows only its own word.
                      FlagCase{"compress", "ENCRYPT", false},
                      FlagCase{"encrypt", "COMPRESS", false},
                      FlagCase{"no", "ENCRYPT", false},
                      FlagCase{"n", "ENCRYPT", false},
                      FlagCase{"false", "ENCRYPT", false},
                      FlagCase{"", "ENCRYPT", false},
                      FlagCase{" y", "ENCRYPT", false},
                      FlagCase{"yess", "ENCRYPT", false}));

struct WaitCase {
  const char* text;
  bool ok;
  // Meaningful only when ok is true, as the failing rows leave the output alone.
  int milliseconds;
};

class ParseWaitTimeTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ParseWaitTimeTest, Converts) {
  // A start value that no row expects, to prove that a refused text does not change the caller's
  // wait time.
  int milliseconds = 4711;
  EXPECT_EQ(parseWaitTime(GetParam().text, milliseconds), GetParam().ok);
  EXPECT_EQ(milliseconds, GetParam().ok ? GetParam().milliseconds : 4711);
}

// The text is in seconds, and the product with 1000 is cut towards zero: "0.0019" gives 1.9 and so
// 1, "-0.0015" gives -1. A result of 0 is refused, which is why "0.0004" fails like "0". The upper
// end is the range of int: 2147484 seconds are 2,147,484,000 ms, just above 2,147,483,647.
// Exponents are accepted, but "inf", "nan" and hexadecimal are not.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseWaitTimeTest,
    ::testing::Values(WaitCase{"2", true, 2000}, WaitCase{"0.5", true, 500},
                      WaitCase{".5", true, 500}, WaitCase{"1.", true, 1000},
                      WaitCase{"+1", true, 1000}, WaitCase{"1e-3", true, 1},
                      WaitCase{"1E1", true, 10000},
                      WaitCase{"0.0019", true, 1},
                      // A negative time waits without end.
                      WaitCase{"-1", true, -1000},
                      WaitCase{"-0.0015", true, -1},
                      WaitCase{"2000000", true, 2000000000},
                      WaitCase{"0", false, 0}, WaitCase{"0.0004", false, 0},
                      WaitCase{"-0.0004", false, 0}, WaitCase{"", false, 0},
                      WaitCase{"abc", false, 0}, WaitCase{" 1", false, 0},
                      WaitCase{"1 ", false, 0}, WaitCase{"1s", false, 0},
                      WaitCase{"1e", false, 0}, WaitCase{"e1", false, 0},
                      WaitCase{".", false, 0}, WaitCase{"+-1", false, 0},
                      WaitCase{"1.5.2", false, 0}, WaitCase{"0x10", false, 0},
                      WaitCase{"inf", false, 0}, WaitCase{"-inf", false, 0},
                      WaitCase{"nan", false, 0}, WaitCase{"1e39", false, 0},
                      // Milliseconds that do not fit an int.
                      WaitCase{"1e10", false, 0}, WaitCase{"-1e10", false, 0},
                      WaitCase{"2147484", false, 0}));

// The text is what the user typed and the word is the full keyword; swapping them changes the
// answer.
struct PrefixCase {
  const char* text;
  const char* word;
  bool prefix;
};

class IsPrefixOfTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(IsPrefixOfTest, Matches) {
  EXPECT_EQ(isPrefixOf(GetParam().text, GetParam().word), GetParam().prefix);
}

// A whole word is a prefix of itself, but empty text matches nothing, so a missing argument cannot
// select a keyword. Longer text and other case fail as well.
INSTANTIATE_TEST_SUITE_P(
    Words, IsPrefixOfTest,
    ::testing::Values(PrefixCase{"l", "local", true},
                      PrefixCase{"local", "local", true},
                      PrefixCase{"", "local", false},
                      PrefixCase{"locale", "local", false},
                      PrefixCase{"lx", "local", false},
                      PrefixCase{"L", "local", false}));

}  // namespace
