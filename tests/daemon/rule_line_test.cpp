/*
 * Checks how one line of rule text is split, how its parts are then taken, and how the patterns in
 * it match. splitRuleLine gives a RuleLine, nothing for a line without content, or a RuleError for
 * text it cannot split. takeValues, takeSetting and parseYesNo then apply the stricter demands of
 * a particular rule, so a line can split well and still be refused by them.
 */
#include "rules/rule_line.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "rules/text_pattern.h"
#include "rules/usb_id_pattern.h"

namespace lumaportd {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

TEST(RuleLine, SplitsWordsAndUndoesQuotes) {
  struct Case {
    const char* text;
    const char* name;
    Values values;
  };
  // Quotes may open and close inside a word, so a"b c"d becomes ab cd, and within them a backslash
  // keeps the next quote or backslash as text. A # starts a comment only at the start of a word:
  // x#y stays whole. The first = ends the key, so port=a=b has the value a=b, and an empty value
  // is allowed. The word 7300-7399 has no = and so is not among the values; the carriage return
  // after it is dropped.
  const Case cases[] = {
      {"share id=0781:* port=auto", "share", {{"id", "0781:*"}, {"port", "auto"}}},
      {"  ignore\tclass=09   # hubs stay here", "ignore", {{"class", "09"}}},
      {R"(share nick="lab disk" port=1)", "share", {{"nick", "lab disk"}, {"port", "1"}}},
      {R"(share nick="say \"hi\" \\ # not a comment")", "share",
       {{"nick", R"(say "hi" \ # not a comment)"}}},
      {R"(share nick=a"b c"d serial=x#y)", "share", {{"nick", "ab cd"}, {"serial", "x#y"}}},
      {"share nick= port=a=b", "share", {{"nick", ""}, {"port", "a=b"}}},
      {"ports 7300-7399\r", "ports", {}},
  };
  for (const Case& c : cases) {
    const std::optional<RuleLine> line = splitRuleLine(c.text, {"f", 3});
    ASSERT_TRUE(line) << c.text;
    EXPECT_EQ(line->name, c.name) << c.text;
    EXPECT_EQ(line->values, c.values) << c.text;
    EXPECT_EQ(line->where.text(), "f:3");
  }
  for (const char* nothing : {"", "   \t", "# share id=*:*", "  #"}) {
    EXPECT_FALSE(splitRuleLine(nothing, {"f", 1})) << nothing;
  }
}

TEST(RuleLine, RefusesWhatItCannotSplit) {
  // In the second case the backslash takes the last quote as text, so the quote opened before
  // "ends" is still open at the end of the line.
  const std::pair<const char*, const char*> cases[] = {
      {R"(share nick="lab disk)", "a quote is not closed"},
      {R"(share nick="ends in \")", "a quote is not closed"},
      {"share port=1 port=2", R"("port" is given twice)"},
  };
  for (const auto& [text, what] : cases) {
    try {
      splitRuleLine(text, {"f", 1});
      ADD_FAILURE() << text;
    } catch (const RuleError& error) {
      EXPECT_STREQ(error.what(), what) << text;
    }
  }
}

TEST(RuleLine, TakesOnlyTheKeysARuleKnows) {
  const RuleLine line = *splitRuleLine("ignore id=*:* port=1", {"f", 1});
  EXPECT_EQ(takeValues(line, {"id", "port"}).at("port"), "1");
  // A line of key=value words has no single setting to give, whereas the lone bare word after
  // "ports" is one.
  EXPECT_FALSE(takeSetting(line));
  EXPECT_EQ(takeSetting(*splitRuleLine("ports 7300-7399", {"f", 1})), "7300-7399");
  // Both lines split without complaint; it is takeValues that refuses a word without = and one
  // with nothing before it.
  for (const auto& [text, what] : {std::pair{"share 0781:5567", R"("0781:5567" is not key=value)"},
                                   std::pair{"share =auto", R"("=auto" is not key=value)"}}) {
    try {
      takeValues(*splitRuleLine(text, {"f", 1}), {"id"});
      ADD_FAILURE() << text;
    } catch (const RuleError& error) {
      EXPECT_STREQ(error.what(), what) << text;
    }
  }
  EXPECT_THROW(
      {
        try {
          takeValues(line, {"id"});
        } catch (const RuleError& error) {
          EXPECT_STREQ(error.what(), R"(ignore takes no key "port")");
          // Thrown on so that EXPECT_THROW sees it: the inner catch is there only to compare the
          // text.
          throw;
        }
      },
      RuleError);
  EXPECT_TRUE(parseYesNo("encrypt", "yes"));
  EXPECT_FALSE(parseYesNo("encrypt", "no"));
  EXPECT_THROW(parseYesNo("encrypt", "1"), RuleError);
}

TEST(RuleLine, MatchesIdsAndPatterns) {
  EXPECT_TRUE(UsbIdPattern::parse("0781:*")->matches(0x0781, 0x5567));
  EXPECT_FALSE(UsbIdPattern::parse("0781:*")->matches(0x0782, 0x5567));
  EXPECT_TRUE(UsbIdPattern::parse("*:C52b")->matches(0x046d, 0xc52b));
  EXPECT_TRUE(UsbIdPattern::parse("*:*")->matches(1, 2));
  // Each half must be * or exactly four hex digits. "+781" has four characters and a lenient
  // number parser would take its sign, so it needs a case of its own.
  for (const char* bad : {"", "0781", "781:5567", "0781:55671", "07g1:5567", "0781:*:*", "+781:5567"}) {
    EXPECT_FALSE(UsbIdPattern::parse(bad)) << bad;
  }
  EXPECT_TRUE(matchesPattern("Cruzer*", "Cruzer Blade"));
  EXPECT_TRUE(matchesPattern("1-1.[23]", "1-1.3"));
  EXPECT_FALSE(matchesPattern("1-1.[23]", "1-1.4"));
  // A * also matches across a slash, unlike in a shell's file names.
  EXPECT_TRUE(matchesPattern("a/b*", "a/b/c"));
  EXPECT_FALSE(matchesPattern("LAB*", "labpc"));
  EXPECT_TRUE(matchesPattern("LAB*", "labpc", true));
  // The length is given because the literal would otherwise end at its zero byte. Text with such a
  // byte matches not even *.
  EXPECT_FALSE(matchesPattern("*", std::string("a\0b", 3)));
}

}  // namespace
}  // namespace lumaportd
