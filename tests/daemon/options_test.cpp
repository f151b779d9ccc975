// The daemon's command line: the explore and USB/IP listeners' addresses and
// ports, the grace time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "options.h"

namespace lumaportd {
namespace {

// Puts a program name in front, where main() finds its own. No null pointer ends the array, so the
// parser has to go by the count.
Options parse(std::vector<const char*> words) {
  words.insert(words.begin(), "lumaportd");
  return parseOptions(static_cast<int>(words.size()), words.data());
}

TEST(Options, ListenDefaultsToTheExplorePortOnEveryAddress) {
  Options options = parse({});
  EXPECT_EQ(options.listenAddress, "");
  EXPECT_EQ(options.listenPort, kExplorePort);
}

// An address is optional and an IPv6 one loses its brackets. Port 0 is how "off" is reported.
TEST(Options, ListenForms) {
  struct Case {
    const char* text;
    const char* address;
    unsigned short port;
  };
  for (const Case& c : {Case{"7000", "", 7000}, Case{"127.0.0.2:7001", "127.0.0.2", 7001},
                        Case{"[::1]:7002", "::1", 7002}, Case{"off", "", 0},
                        Case{"localhost:65535", "localhost", 65535}}) {
    Options options = parse({"--listen", c.text});
    EXPECT_EQ(options.listenAddress, c.address) << c.text;
    EXPECT_EQ(options.listenPort, c.port) << c.text;
  }
}

// Typing 0 is an error, although "off" yields that port. An IPv6 address needs brackets, as
// "::1:7000" could be all address. The signs, spaces and the number too large for 64 bits are ones
// a lenient number parser might let through.
TEST(Options, BadListenValuesAreUsageErrors) {
  for (const char* text : {"", "0", "65536", "x", "host:", ":80", "::1:7000", "[::1]7000",
                           "[::1]:", "7000 ", "+7000", "99999999999999999999"}) {
    EXPECT_THROW(parse({"--listen", text}), UsageError) << text;
  }
}

// The value may be left out, so a following word is taken as the value only if it is not an
// option: "--usbip --foreground" keeps port 3240.
TEST(Options, UsbipIsOffUnlessAskedForAndTakes3240WhenGivenAlone) {
  EXPECT_EQ(parse({}).usbipPort, 0);
  struct Case {
    std::vector<const char*> words;
    const char* address;
    unsigned short port;
  };
  const Case cases[] = {{{"--usbip"}, "", 3240},
                        {{"--usbip", "--foreground"}, "", 3240},
                        {{"--usbip", "4000"}, "", 4000},
                        {{"--usbip=127.0.0.1:4001"}, "127.0.0.1", 4001},
                        {{"--usbip", "[::1]:4002", "--listen", "off"}, "::1", 4002}};
  for (const Case& c : cases) {
    Options options = parse(c.words);
    EXPECT_EQ(options.usbipAddress, c.address) << c.words.size();
    EXPECT_EQ(options.usbipPort, c.port) << c.words.size();
  }
  // Unlike --listen, this option has no "off": leaving it out does that.
  for (const char* text : {"0", "off", "host:", "65536"}) {
    EXPECT_THROW(parse({"--usbip", text}), UsageError) << text;
  }
}

// The file is optional in the same way. An empty name stands for no file given, so checkRules is
// what tells that a check was asked for.
TEST(Options, RulesDirAndCheckRulesWithOrWithoutAFile) {
  EXPECT_EQ(parse({}).rulesDir, "/etc/lumaport");
  EXPECT_FALSE(parse({}).checkRules);
  struct Case {
    std::vector<const char*> words;
    std::string file;
  };
  const Case cases[] = {{{"--check-rules"}, ""},
                        {{"--check-rules", "--rules-dir", "/tmp/r"}, ""},
                        {{"--check-rules", "/tmp/share.rules"}, "/tmp/share.rules"},
                        {{"--rules-dir", "/tmp/r", "--check-rules=x.rules"}, "x.rules"}};
  for (const Case& c : cases) {
    const Options options = parse(c.words);
    EXPECT_TRUE(options.checkRules) << c.words.size();
    EXPECT_EQ(options.checkRulesFile, c.file) << c.words.size();
  }
  EXPECT_EQ(parse({"--rules-dir", "/tmp/r"}).rulesDir, "/tmp/r");
  // The option takes one file at most, which leaves the second word without a place.
  EXPECT_THROW(parse({"--check-rules", "a.rules", "b.rules"}), UsageError);
}

TEST(Options, GraceIsAMinuteByDefaultAndAtMostAnHour) {
  EXPECT_EQ(parse({}).grace, std::chrono::seconds(60));
  for (const int seconds : {0, 1, 90, 3600}) {
    // Kept in a variable because parse() receives only a pointer to its characters.
    const std::string text = std::to_string(seconds);
    EXPECT_EQ(parse({"--grace", text.c_str()}).grace, std::chrono::seconds(seconds)) << text;
  }
  // Leading zeros do not make it octal, which would give 24.
  EXPECT_EQ(parse({"--grace=0030"}).grace, std::chrono::seconds(30));
  struct Case {
    std::vector<const char*> words;
    const char* value;
  };
  // 3601 is one second past the limit. The others must be refused whole: reading just the leading
  // digits would turn "60s" into 60 and "1.5" into 1.
  const Case cases[] = {{{"--grace", ""}, ""},         {{"--grace", "x"}, "x"},
                        {{"--grace", "3601"}, "3601"}, {{"--grace", "10000"}, "10000"},
                        {{"--grace=-1"}, "-1"},        {{"--grace", "+5"}, "+5"},
                        {{"--grace", "1.5"}, "1.5"},   {{"--grace", " 5"}, " 5"},
                        {{"--grace", "60s"}, "60s"}};
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.value;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), "bad --grace value '" + std::string(c.value) + "'");
    }
  }
  // No word follows at all, which is a different error from an empty value.
  EXPECT_THROW(parse({"--grace"}), UsageError);
}

TEST(Options, StrayWordsAreUsageErrors) {
  struct Case {
    std::vector<const char*> words;
    const char* message;
  };
  // --usbip takes one word, so the one after 4000 is stray. After "--" nothing is an option any
  // more, and "-x" is reported as a plain argument.
  const Case cases[] = {{{"stray"}, "unexpected argument 'stray'"},
                        {{"--usbip", "4000", "stray"}, "unexpected argument 'stray'"},
                        {{"--foreground", "--", "-x"}, "unexpected argument '-x'"}};
  for (const Case& c : cases) {
    try {
      parse(c.words);
      ADD_FAILURE() << c.message;
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(Options, SessionsMayBeResumedUnlessTurnedOff) {
  EXPECT_TRUE(parse({}).resume);
  EXPECT_TRUE(parse({"--resume", "on"}).resume);
  EXPECT_FALSE(parse({"--resume=off"}).resume);
  // The words are matched exactly, so "OFF" is an error and does not quietly leave resuming on.
  for (const char* bad : {"", "yes", "OFF"}) {
    try {
      parse({"--resume", bad});
      ADD_FAILURE() << bad;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), "bad --resume value '" + std::string(bad) + "'");
    }
  }
}

}  // namespace
}  // namespace lumaportd
