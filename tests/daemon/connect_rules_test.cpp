// The connect rules as the daemon reads them: every line that cannot be used
// is a fault with its exact text (a rule that needs a key and has none among
// them), and the rules kept match the shares their servers describe, by the
// hosts the client dials and the key the server shows.
#include "rules/connect_rules.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer/known_servers.h"
#include "peer/public_key.h"
#include "rules/rule_files.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// Every test drives one rules file in a private temporary directory. read() rewrites that file and
// parses it, faultTexts() then renders the faults of that latest read, and known_ holds the pins
// that a rule without key= may fall back on.
class ConnectRulesTest : public testing::Test {
 protected:
  // The rules of `text`, read as the file connect.rules; faults in faults_.
  ConnectRules read(const std::string& text) {
    // The file keeps the same name on each call, so a later read replaces the earlier text.
    // Expected faults can therefore be built from dir_.file("connect.rules") plus a line number.
    // The effective user id is passed as well, since these files belong to the user who runs the
    // test.
    ConnectRules rules =
        ConnectRules::read({dir_.write("connect.rules", text)}, ::geteuid(), known_);
    faults_ = rules.faults();
    return rules;
  }

  std::vector<std::string> faultTexts() const {
    std::vector<std::string> texts;
    for (const RuleFault& fault : faults_) texts.push_back(fault.text());
    return texts;
  }

  // Members are initialised in declaration order, so dir_ must stay first: good_, open_ and known_
  // all take their paths from it.
  test::TempDir dir_;
  std::vector<RuleFault> faults_;
  const std::string good_ = dir_.write("good.pw", "s3cret\n");
  // Same content as good_, but mode 0644 lets group and others read it, which is what gets a rule
  // naming it refused.
  const std::string open_ = dir_.write("open.pw", "s3cret\n", 0644);
  KnownServers known_{dir_.file("known_servers")};
  // A full fingerprint is the seven characters "SHA256:" and 43 of base64, the unpadded form of 32
  // bytes. The malformed variants below are derived from this one: an added "=", a lower-case
  // prefix put before substr(7), and a truncated body.
  const std::string key_ = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
  const std::string otherKey_ = "SHA256:ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs";
};

TEST_F(ConnectRulesTest, EachLineIsKeptOrRefusedWithItsFault) {
  const std::string missing = dir_.file("missing.pw");
  struct Line {
    std::string text;
    std::string fault;  // "" when the line is kept
  };
  PublicKey pinned{};
  pinned.fill(7);
  // The first check of an unknown host pins the key it showed. This has to precede read(), which
  // looks the pin up while parsing: a rule for this host with a password file and no key= would be
  // a fault otherwise.
  known_.check("pinned.example", pinned);
  const std::string search =
      "a rule whose servers come from the search (no server, or a pattern) needs key=, the "
      "server's fingerprint as lumaportd --fingerprint prints it";
  const std::string badKey =
      "\"key\" wants the server's fingerprint as lumaportd --fingerprint prints it: SHA256: and "
      "43 characters of base64";
  auto passwordNeedsKey = [](const std::string& host) {
    return "a rule with a password file needs key=, the server's fingerprint as lumaportd "
           "--fingerprint prints it, or a key pinned for " + host + " before";
  };
  const std::vector<Line> lines = {
      {"connect server=* key=" + key_, ""},
      {"connect server=LAB-* id=0781:* serial=4C5? nick=\"lab disk\" key=" + key_ +
           " password-file=" + good_,
       ""},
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
      {"connect nick=office key=" + key_, ""},
      // A host dialled as named needs a key only for a password.
      {"connect server=a", ""},
      {"connect server=pinned.EXAMPLE:7300 password-file=" + good_, ""},
      {"connect server=a password-file=" + good_, passwordNeedsKey("a")},
      {"connect server=a:7301 password-file=" + good_, passwordNeedsKey("a")},
      // Whatever the search finds needs a key, a pin or not.
      {"connect nick=office", search},
      {"connect server=pinned.* nick=office", search},
      {"connect server=lab-? password-file=" + good_, search},
      {"connect id=0781:5567 key=SHA256:47DEQpj8", badKey},
      {"connect id=0781:5567 key=" + key_ + "=", badKey},
      {"connect id=0781:5567 key=sha256:" + key_.substr(7), badKey},
      {"connect id=0781:5567 key=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuF!", badKey},
  };
  std::string text;
  std::vector<std::string> expected;
  // Text and expected faults are built in one pass, so the faults are expected in file order.
  // Comments and accepted lines add no fault but still advance the line number.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i].text + "\n";
    if (!lines[i].fault.empty()) {
      expected.push_back(dir_.file("connect.rules") + ":" + std::to_string(i + 1) + ": " +
                         lines[i].fault);
    }
  }
  const ConnectRules rules = read(text);
  EXPECT_EQ(faultTexts(), expected);
  // Seven entries have no fault, but the comment and the interval are not rules. The five left are
  // server=*, LAB-*, nick=office, a and pinned.EXAMPLE:7300, at indexes 0 to 4.
  ASSERT_EQ(rules.rules().size(), 5u);
  EXPECT_EQ(rules.rules()[1].where.text(), dir_.file("connect.rules") + ":2");
  EXPECT_EQ(rules.rules()[1].passwordFile, good_);
  EXPECT_EQ(rules.rules()[1].key, key_);
  EXPECT_EQ(rules.rules()[3].key, std::nullopt) << "trusted on first use, as added by hand";
  // The pin was stored for pinned.example, and the rule says pinned.EXAMPLE:7300. It is found all
  // the same, so neither the letter case nor this port separates the two.
  EXPECT_EQ(rules.rules()[4].key, fingerprint(pinned)) << "the pin stands for the key";
  // The refused second interval line leaves the first value standing: 10, not 20.
  EXPECT_EQ(rules.interval(), std::chrono::seconds(10));
}

TEST_F(ConnectRulesTest, TheIntervalIsWholeSecondsFromFive) {
  // A 0 marks a line that must be refused. Leading zeros are decimal, so 0030 is 30 and not the
  // octal 24, and a number too long for 32 bits is refused, not wrapped or clamped.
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
      // A refused interval falls back to the default and does not end up as zero or as the
      // rejected number.
      EXPECT_EQ(rules.interval(), ConnectRules::kDefaultInterval) << line;
    } else {
      EXPECT_TRUE(faults_.empty()) << line;
      EXPECT_EQ(rules.interval(), std::chrono::seconds(seconds)) << line;
    }
  }
}

// Builds a share as a server would describe it. The product id follows the vendor id: both are
// given or both are absent, so passing nullopt stands for a server that tells neither.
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

TEST_F(ConnectRulesTest, TheFirstRuleThatMatchesAShareAndTrustsItsServerDecides) {
  const ConnectRules rules = read(
      "connect server=lab-* nick=office key=" + key_ + "\n"
      "connect id=0781:5567 key=" + key_ + "\n"
      "connect serial=4C5? key=" + otherKey_ + "\n"
      "connect server=192.0.2.7:7301 nick=desk\n");
  // The streamed message is evaluated only when the assertion fails, so front() is never called on
  // an empty list.
  ASSERT_TRUE(faults_.empty()) << faultTexts().front();
  const std::string stranger = "SHA256:LCa0a2j/xo/5m0U8HTBBNBNCLXBkg7+g+YpeiGJm564";
  using Hosts = std::vector<std::string>;
  struct Case {
    Hosts hosts;  // as the client dials the server
    std::string key;
    PeerShare share;
    int rule;         // the line of the rule that matches, 0 for none
    int distrusting;  // the line of the rule that would but for the key
  };
  const Case cases[] = {
      {{"192.0.2.1", "LAB-PI"}, key_, shareOf("office", 0x0781, "4C53"), 1, 3},
      {{"192.0.2.1"}, key_, shareOf("office", 0x0781, "4C53"), 2, 3},
      {{"192.0.2.1"}, otherKey_, shareOf("office", 0x0781, "4C53"), 3, 2},
      {{"192.0.2.1"}, otherKey_, shareOf("office", 0x0782, "4C53"), 3, 0},
      {{"LAB-PI"}, stranger, shareOf("office", 0x0781, "4C53"), 0, 1},
      {{"192.0.2.1"}, stranger, shareOf("office", 0x0782, "4C53"), 0, 3},
      // What an older server does not tell matches nothing.
      {{"192.0.2.1"}, key_, shareOf("office", std::nullopt, std::nullopt), 0, 0},
      // A rule without a key trusts the pin of the host it names.
      {{"192.0.2.7:7301", "192.0.2.7"}, stranger, shareOf("desk", std::nullopt, std::nullopt), 4,
       0},
      {{"192.0.2.7"}, key_, shareOf("desk", std::nullopt, std::nullopt), 0, 0},
  };
  for (const Case& c : cases) {
    const ConnectRule* rule = rules.match(c.hosts, c.key, c.share);
    // Rule lines count from 1, which leaves 0 free to stand for a null result.
    EXPECT_EQ(rule ? rule->where.line : 0, c.rule) << c.hosts.front() << " " << c.share.nick;
    const ConnectRule* distrusting = rules.distrusting(c.hosts, c.key, c.share);
    EXPECT_EQ(distrusting ? distrusting->where.line : 0, c.distrusting)
        << c.hosts.front() << " " << c.share.nick;
  }
  EXPECT_TRUE(rules.admits({"lab-2"}));
  // Only a server named exactly is listed. The pattern lab-* and the rules without a server give
  // no host that could be dialled.
  EXPECT_EQ(rules.namedServers(), std::vector<std::string>{"192.0.2.7:7301"});
}

TEST_F(ConnectRulesTest, RulesAreTheSameWhereverTheyAreWritten) {
  const ConnectRules first = read("connect server=a\ninterval 10\n");
  // This overwrites the file that `first` came from, and `first` must keep its own rules. The two
  // texts differ in line numbers, order and a comment, none of which count as a difference.
  const ConnectRules moved = read("\n\ninterval 10\n# moved\nconnect server=a\n");
  EXPECT_TRUE(first.sameAs(moved));
  // Without its interval line the file means the default of 30 seconds, so it differs from the 10
  // of `first`.
  EXPECT_FALSE(first.sameAs(read("connect server=a\n")));
  EXPECT_FALSE(first.sameAs(read("connect server=b\ninterval 10\n")));
  EXPECT_FALSE(first.sameAs(read("connect server=a key=" + key_ + "\ninterval 10\n")));
  EXPECT_FALSE(ConnectRules().sameAs(first));
  // An empty file gives the same rules as a default-constructed object, so starting without rules
  // and reading none are no change.
  EXPECT_TRUE(ConnectRules().sameAs(read("")));
}

}  // namespace
}  // namespace lumaportd
