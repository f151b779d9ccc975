// The share rules as a file gives them: which lines are taken, the exact
// fault of each line that is not, and which devices each rule matches.
#include "rules/share_rules.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_process.h"
#include "devices/sysfs_device_source.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// Puts the rule text into a real file in a directory of its own, since rules are read by path and
// faults name the file they came from.
class ShareRulesTest : public testing::Test {
 protected:
  // Passes the effective user of this process, which is also the owner of the files that the tests
  // write.
  ShareRules read(const std::string& text) {
    return ShareRules::read({dir_.write("share.rules", text)}, ::geteuid());
  }

  test::TempDir dir_;
};

TEST_F(ShareRulesTest, EveryLineIsTakenOrLeftOutWithItsFault) {
  // Three password files for the cases below: one that is accepted, one whose mode 0644 lets group
  // and others read it, and one that does not exist.
  const std::string secret = dir_.write("secret", "open sesame\n");
  const std::string open = dir_.write("open", "open sesame\n", 0644);
  const std::string missing = dir_.file("missing");
  struct Case {
    std::string line;
    std::string fault;  // "" for a line that is taken
  };
  // All cases are joined into one file, so a case's place in the list is its line number and order
  // matters. The second valid ports line fails only because one was accepted before it, while the
  // faulty ports lines do not count as setting the range. A case inserted near the top would also
  // shift the line number and the rule indexes checked further down.
  const std::vector<Case> cases = {
      {"# the lab's devices", ""},
      {"", ""},
      {"share id=0781:* port=7300", ""},
      {"share serial=\"4C53*\" class=08 product=\"Flash \\\"D\\\"*\" socket=1-1.? port=auto "
       "nick=\"lab disk\" encrypt=yes compress=no reverse=desk.example:7400 "
       "password-file=" + secret + "  # all of them",
       ""},
      {"ignore id=046d:c52b", ""},
      {"sahre id=0781:5581 port=7300", "unknown rule \"sahre\""},
      {"share id=0781:5581 7300", "\"7300\" is not key=value"},
      {"share id=0781:5581 port=7300 colour=red", "share takes no key \"colour\""},
      {"ignore id=0781:5581 port=7300", "ignore takes no key \"port\""},
      {"share id=0781:5581 port=1 port=2", "\"port\" is given twice"},
      {"share port=7300 nick=desk",
       "a rule needs at least one of: id, serial, class, product, socket"},
      {"ignore", "a rule needs at least one of: id, serial, class, product, socket"},
      {"share id=0781:5581", "share needs port="},
      {"share id=781:5581 port=1", "\"id\" wants VVVV:PPPP in hex, either half may be *"},
      {"share id=0781-5581 port=1", "\"id\" wants VVVV:PPPP in hex, either half may be *"},
      {"share class=8 port=1", "\"class\" wants a class code of two hex digits"},
      {"share class=0g port=1", "\"class\" wants a class code of two hex digits"},
      {"share id=0781:* port=0", "\"port\" wants 1-65535 or auto"},
      {"share id=0781:* port=65536", "\"port\" wants 1-65535 or auto"},
      {"share id=0781:* port=any", "\"port\" wants 1-65535 or auto"},
      {"share id=0781:* port=1 encrypt=on", "\"encrypt\" wants yes or no"},
      {"share id=0781:* port=1 compress=1", "\"compress\" wants yes or no"},
      {"share id=0781:* port=1 reverse=desk:0", "\"reverse\" wants HOST or HOST:PORT"},
      {"share id=0781:* port=1 password-file=secret",
       "\"password-file\" wants an absolute path"},
      {"share id=0781:* port=1 password-file=" + open,
       "password file " + open + ": is open to group or others"},
      {"share id=0781:* port=1 password-file=" + missing,
       "password file " + missing + ": cannot be read: No such file or directory"},
      {"share nick=\"lab port=1", "a quote is not closed"},
      {"ports 7000", "ports wants FIRST-LAST within 1-65535"},
      {"ports 7010-7000", "ports wants FIRST-LAST within 1-65535"},
      {"ports 0-10", "ports wants FIRST-LAST within 1-65535"},
      {"ports 7000-70000", "ports wants FIRST-LAST within 1-65535"},
      {"ports first=7000", "ports wants FIRST-LAST within 1-65535"},
      {"ports 7000-7010", ""},
      {"ports 7100-7200", "ports is set twice"},
  };
  std::string text;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += cases[i].line + "\n";
    if (!cases[i].fault.empty()) {
      // Lines count from 1 and include comments and blank lines. The misspelt "sahre" has index 5,
      // so its fault begins with the file's path and ":6: ".
      expected.push_back(dir_.file("share.rules") + ":" + std::to_string(i + 1) + ": " +
                         cases[i].fault);
    }
  }
  const ShareRules rules = read(text);
  std::vector<std::string> faults;
  for (const RuleFault& fault : rules.faults()) faults.push_back(fault.text());
  // Comparing the whole lists also catches a fault reported for a valid line, a second fault for
  // one line, or a changed order.
  EXPECT_EQ(faults, expected);

  ASSERT_EQ(rules.rules().size(), 3u);
  EXPECT_EQ(rules.ports().text(), "7000-7010");
  const ShareRule& plain = rules.rules()[0];
  EXPECT_EQ(plain.where.text(), dir_.file("share.rules") + ":3");
  EXPECT_FALSE(plain.ignore);
  EXPECT_EQ(plain.options.port, 7300);
  EXPECT_EQ(plain.options.nick, "");
  EXPECT_FALSE(plain.options.encrypt);
  EXPECT_EQ(plain.options.passwordFile, "");
  const ShareRule& full = rules.rules()[1];
  EXPECT_EQ(full.match.serial, "4C53*");
  // The quotes escaped with backslashes are part of the value, while the outer ones are removed.
  EXPECT_EQ(full.match.product, "Flash \"D\"*");
  EXPECT_EQ(full.match.deviceClass, 0x08);
  EXPECT_EQ(full.match.socket, "1-1.?");
  EXPECT_EQ(full.options.port, 7400);  // the port the server dials
  EXPECT_EQ(full.options.reverseHost, "desk.example");
  EXPECT_EQ(full.options.nick, "lab disk");
  EXPECT_TRUE(full.options.encrypt);
  EXPECT_FALSE(full.options.compress);
  EXPECT_EQ(full.options.passwordFile, secret);
  EXPECT_TRUE(rules.rules()[2].ignore);
}

// A port written in reverse= takes the place of port=auto, so the first rule gets 7500. Brackets
// separate an IPv6 address from its port; without them fe80::2 is taken whole as the host, and the
// port stays unset.
TEST_F(ShareRulesTest, PortAutoAndTheDefaultRange) {
  const ShareRules rules = read("share class=08 port=auto reverse=[fe80::1]:7500\n"
                                "share class=03 port=auto reverse=fe80::2\n");
  EXPECT_TRUE(rules.faults().empty());
  // The range used when no ports line is given.
  EXPECT_EQ(rules.ports().text(), "7300-7399");
  EXPECT_EQ(rules.rules()[0].options.port, 7500);
  EXPECT_EQ(rules.rules()[0].options.reverseHost, "fe80::1");
  EXPECT_EQ(rules.rules()[1].options.port, std::nullopt);
  EXPECT_EQ(rules.rules()[1].options.reverseHost, "fe80::2");
}

TEST_F(ShareRulesTest, EachRuleMatchesTheDevicesAllItsMatchesHoldFor) {
  const std::vector<LocalDevice> devices = SysfsDeviceSource(test::basicSysfs()).devices();
  struct Case {
    std::string matches;
    std::vector<std::string> devices;
  };
  // Expected devices are in the order the source lists them. An empty serial matches only devices
  // without one, which leaves out 1-1.3. Product patterns respect case, so wireless* finds
  // nothing. Several matches on one line must all hold: changing only the product id to 5582 turns
  // the match on 1-1.3 into none.
  const std::vector<Case> cases = {
      {"id=0781:*", {"1-1.3"}},
      {"id=*:c52b", {"1-1.2"}},
      {"id=*:*", {"1-1", "1-1.2", "1-1.3", "2-1", "usb1"}},
      {"serial=4C53*", {"1-1.3"}},
      {"serial=\"\"", {"1-1", "1-1.2", "2-1", "usb1"}},
      {"class=08", {"1-1.3"}},
      {"class=03", {"1-1.2"}},
      {"class=09", {"1-1"}},
      {"product=\"Wireless*\"", {"1-1.2"}},
      {"product=wireless*", {}},
      {"socket=1-1.?", {"1-1.2", "1-1.3"}},
      {"socket=1-1.* class=08 id=0781:5581", {"1-1.3"}},
      {"socket=1-1.* class=08 id=0781:5582", {}},
  };
  for (const Case& c : cases) {
    const ShareRules rules = read("share " + c.matches + " port=7300\n");
    // Stops before a rule that was not read could look like one that matches nothing. The message
    // is evaluated only on failure, when the list has a first fault to show.
    ASSERT_TRUE(rules.faults().empty()) << c.matches << ": " << rules.faults()[0].text();
    std::vector<std::string> matched;
    for (const LocalDevice& device : devices) {
      if (rules.match(device)) matched.push_back(device.name);
    }
    EXPECT_EQ(matched, c.devices) << c.matches;
  }
}

TEST_F(ShareRulesTest, TheFirstRuleThatMatchesDecidesAndFilesAreOneList) {
  const std::string first = dir_.write("share.rules", "ignore class=03\nshare socket=1-1.* port=7300\n");
  const std::string second = dir_.write("later.rules", "share id=*:* port=7301\n");
  const ShareRules rules = ShareRules::read({first, second}, ::geteuid());
  SysfsDeviceSource source(test::basicSysfs());
  EXPECT_EQ(rules.match(*source.find("1-1.2"))->where.text(), first + ":1");
  EXPECT_EQ(rules.match(*source.find("1-1.3"))->where.text(), first + ":2");
  EXPECT_EQ(rules.match(*source.find("2-1"))->where.text(), second + ":1");
  EXPECT_EQ(ShareRules().match(*source.find("2-1")), nullptr);
}

}  // namespace
}  // namespace lumaportd
