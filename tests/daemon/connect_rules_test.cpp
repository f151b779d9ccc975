// The connect rules as the daemon reads them: every line that cannot be used
// is a fault with its exact text, and the rules kept match the shares their
// servers describe.
#include "rules/connect_rules.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/rule_files.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// Each case writes its rules to a real file in a temporary folder and reads them back through the
// daemon's own reader, so quoting, line numbers and password file checks are all exercised.
class ConnectRulesTest : public testing::Test {
 protected:
  // The rules of `text`, read as the file connect.rules; faults in faults_.
  ConnectRules read(const std::string& text) {
    ConnectRules rules = ConnectRules::read({dir_.write("connect.rules", text)}, ::geteuid());
    // Replaced by each read, so faultTexts() speaks only of the latest one.
    faults_ = rules.faults();
    return rules;
  }

  std::vector<std::string> faultTexts() const {
    std::vector<std::string> texts;
    for (const RuleFault& fault : faults_) texts.push_back(fault.text());
    return texts;
  }

  test::TempDir dir_;
  std::vector<RuleFault> faults_;
  // These two are written through dir_ while the fixture is built, so they must be declared after
  // it. They differ in mode: 0644 lets group and others read open_, which makes a rule naming it a
  // fault.
  const std::string good_ = dir_.write("good.pw", "s3cret\n");
  const std::string open_ = dir_.write("open.pw", "s3cret\n", 0644);
};

// All the lines go into one file, so the cases are not independent: "interval 20" is a fault only
// because "interval 10" stands before it, and inserting a line shifts the numbers of those after
// it.
TEST_F(ConnectRulesTest, EachLineIsKeptOrRefusedWithItsFault) {
  const std::string missing = dir_.file("missing.pw");
  struct Line {
    std::string text;
    std::string fault;  // "" when the line is kept
  };
  const std::vector<Line> lines = {
      {"connect server=*", ""},
      {"connect server=LAB-* id=0781:* serial=4C5? nick=\"lab disk\" password-file=" + good_, ""},
      {"  # a comment", ""},
      {"interval 10", ""},
      {"interval 20", "interval is set twice"},
      {"share id=0781:5567 port=1", "unknown rule \"share\""},
      {"connect", "a rule needs at least one of: server, id, serial, nick"},
      {"connect password-file=" + good_, "a rule needs at least one of: server, id, serial, nick"},
      {"connect id=781:5567", "\"id\" wants VVVV:PPPP in hex, either half may be *"},
      {"connect id=0781", "\"id\" wants VVVV:PPPP in hex, either half may be *"},
      {"connect server=a port=1", "connect takes no key \"port\""},
      {"connect server=a extra", "\"extra\" is not key=value"},
      {"connect server=a server=b", "\"server\" is given twice"},
      {"connect nick=\"open", "a quote is not closed"},
      {"connect server=a password-file=pw", "\"password-file\" wants an absolute path"},
      {"connect server=a password-file=" + open_,
       "password file " + open_ + ": is open to group or others"},
      {"connect server=a password-file=" + missing,
       "password file " + missing + ": cannot be read: No such file or directory"},
      {"connect nick=office", ""},
  };
  std::string text;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i].text + "\n";
    // File lines count from 1 and comments count too: "interval 20" has index 4, so its fault is
    // expected at connect.rules:5.
    if (!lines[i].fault.empty()) {
      expected.push_back(dir_.file("connect.rules") + ":" + std::to_string(i + 1) + ": " +
                         lines[i].fault);
    }
  }
  const ConnectRules rules = read(text);
  EXPECT_EQ(faultTexts(), expected);
  // Kept are the first two connect lines and the last one, which shows that reading goes on after
  // a fault. The comment and the interval lines make no rule.
  ASSERT_EQ(rules.rules().size(), 3u);
  EXPECT_EQ(rules.rules()[1].where.text(), dir_.file("connect.rules") + ":2");
  EXPECT_EQ(rules.rules()[1].passwordFile, good_);
  // The first interval stands; the refused second one does not replace it.
  EXPECT_EQ(rules.interval(), std::chrono::seconds(10));
}

TEST_F(ConnectRulesTest, TheIntervalIsWholeSecondsFromFive) {
  // A 0 marks a line that must be refused. Leading zeros are read as decimal, so 0030 is 30, and a
  // number too large to hold is a fault, not a wrapped value.
  const std::pair<const char*, int> cases[] = {
      {"", 30},       {"interval 5", 5},   {"interval 0030", 30},
      {"interval 4", 0}, {"interval 5.5", 0}, {"interval x", 0},
      {"interval", 0},   {"interval 5 6", 0}, {"interval 99999999999", 0},
      {"interval s=5", 0},
  };
  for (const auto& [line, seconds] : cases) {
    const ConnectRules rules = read(std::string(line) + "\n");
    if (seconds == 0) {
      EXPECT_EQ(faultTexts(), std::vector<std::string>{dir_.file("connect.rules") +
                                                       ":1: interval wants whole seconds, at least 5"})
          << line;
      // A refused interval leaves the default in force, the same 30 seconds that the empty file
      // gives.
      EXPECT_EQ(rules.interval(), ConnectRules::kDefaultInterval) << line;
    } else {
      EXPECT_TRUE(faults_.empty()) << line;
      EXPECT_EQ(rules.interval(), std::chrono::seconds(seconds)) << line;
    }
  }
}

// Builds a share as a server would describe it. Without a vendor the product is left out too, so
// nullopt stands for a server that tells neither half of the id.
PeerShare shareOf(const std::string& nick, std::optional<int> vendor, std::optional<std::string> serial) {
  PeerShare share;
  share.tcpPort = 7300;
  share.hub = "usb1";
  share.port = "port1.2";
  share.nick = nick;
  share.vendorId = vendor;
  share.productId = vendor ? std::optional<int>(0x5567) : std::nullopt;
  share.serial = std::move(serial);
  return share;
}

TEST_F(ConnectRulesTest, TheFirstRuleThatMatchesAShareDecides) {
  const ConnectRules rules = read(
      "connect server=lab-* nick=office\n"
      "connect id=0781:5567\n"
      "connect serial=4C5?\n"
      "connect server=192.0.2.7:7301 nick=desk\n");
  // The message is built only when the assertion fails, so front() is never called on an empty
  // list.
  ASSERT_TRUE(faults_.empty()) << faultTexts().front();
  using Names = std::vector<std::string>;
  struct Case {
    Names names;
    PeerShare share;
    int rule;  // the line of the rule that matches, 0 for none
  };
  // The first share meets rules 1, 2 and 3, and the earliest decides; LAB-PI fits lab-* because
  // case is ignored. Under the name desk-pc rule 1 drops out, and with vendor 0782 rule 2 does as
  // well, which leaves the serial: 4C53 fits 4C5?.
  const Case cases[] = {
      {{"192.0.2.1", "LAB-PI"}, shareOf("office", 0x0781, "4C53"), 1},
      {{"192.0.2.1", "desk-pc"}, shareOf("office", 0x0781, "4C53"), 2},
      {{"192.0.2.1"}, shareOf("office", 0x0782, "4C53"), 3},
      // What an older server does not tell matches nothing.
      {{"192.0.2.1"}, shareOf("office", std::nullopt, std::nullopt), 0},
      {{"192.0.2.7:7301", "192.0.2.7"}, shareOf("desk", std::nullopt, std::nullopt), 4},
      {{"192.0.2.7"}, shareOf("desk", std::nullopt, std::nullopt), 0},
  };
  for (const Case& c : cases) {
    const ConnectRule* rule = rules.match(c.names, c.share);
    EXPECT_EQ(rule ? rule->where.line : 0, c.rule) << c.names.front() << " " << c.share.nick;
  }
  EXPECT_TRUE(rules.admits({"lab-2"}));
  // Only a server value without a wildcard is listed, so lab-* is absent.
  EXPECT_EQ(rules.namedServers(), std::vector<std::string>{"192.0.2.7:7301"});
}

TEST_F(ConnectRulesTest, RulesAreTheSameWhereverTheyAreWritten) {
  const ConnectRules first = read("connect server=a\ninterval 10\n");
  // Reading overwrites the same file, but `first` keeps what it read. Order between interval and
  // rule, blank lines and comments do not count in the comparison; the interval and the rules'
  // contents do.
  const ConnectRules moved = read("\n\ninterval 10\n# moved\nconnect server=a\n");
  EXPECT_TRUE(first.sameAs(moved));
  EXPECT_FALSE(first.sameAs(read("connect server=a\n")));
  EXPECT_FALSE(first.sameAs(read("connect server=b\ninterval 10\n")));
  EXPECT_FALSE(ConnectRules().sameAs(first));
  // An empty file equals a default-constructed set, since both have no rules and the default
  // interval.
  EXPECT_TRUE(ConnectRules().sameAs(read("")));
}

}  // namespace
}  // namespace lumaportd
