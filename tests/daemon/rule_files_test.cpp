/*
 * Runs the lookup and reading of rule files, and the reading of password files, on files the test
 * writes to a temporary directory. The paths ruleFiles finds go on to readRuleLines, which returns
 * the lines it could split and adds a fault for what it could not, so one bad line or file does
 * not cost the others. Password files work differently: readPasswordFile refuses by throwing a
 * RuleError, which the fixture turns into text to compare.
 */
#include "rules/rule_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rules/password_file.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

class RuleFilesTest : public testing::Test {
 protected:
  // The text of the RuleError that reading `path` throws, or "read".
  std::string passwordFault(const std::string& path) {
    try {
      // The files belong to whoever runs the test, so the effective user is the owner to expect.
      readPasswordFile(path, ::geteuid());
      return "read";
    } catch (const RuleError& error) {
      return error.what();
    }
  }

  test::TempDir dir_;
};

TEST_F(RuleFilesTest, ReadsTheMainFileThenTheDropInsByName) {
  EXPECT_TRUE(ruleFiles(dir_.path().string(), "share").empty());
  dir_.write("share.rules.d/20-lab.rules", "share socket=2-1 port=2\n");
  // Written after 20-lab.rules, so the order expected below comes from the names and not from the
  // order of creation. Its first line opens a quote and never closes it, while the second is good
  // and must still be read.
  dir_.write("share.rules.d/10-desk.rules", "bad\"line\nshare socket=1-1 port=1\n");
  dir_.write("share.rules.d/30-old.rules.bak", "share socket=3-1 port=3\n");
  dir_.write("connect.rules", "connect server=*\n");
  dir_.write("share.rules", "# comment\n\nignore class=09\n");
  const std::vector<std::string> files = ruleFiles(dir_.path().string(), "share");
  EXPECT_EQ(files, (std::vector<std::string>{dir_.file("share.rules"),
                                             dir_.file("share.rules.d/10-desk.rules"),
                                             dir_.file("share.rules.d/20-lab.rules")}));
  std::vector<RuleFault> faults;
  // A path that does not exist is slipped in between, to show that the files after it are still
  // read.
  const std::vector<RuleLine> lines =
      readRuleLines({files[0], dir_.file("missing.rules"), files[1], files[2]}, faults);
  ASSERT_EQ(lines.size(), 3u);
  // Comments and blank lines are counted: the ignore rule is the third line of its file.
  EXPECT_EQ(lines[0].where.text(), files[0] + ":3");
  EXPECT_EQ(lines[1].where.text(), files[1] + ":2");
  EXPECT_EQ(lines[2].values.front().second, "2-1");
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].text(), dir_.file("missing.rules") + ":0: cannot be read: No such file or directory");
  EXPECT_EQ(faults[1].text(), files[1] + ":1: a quote is not closed");
}

TEST_F(RuleFilesTest, APasswordFileIsReadOnlyWhenOnlyItsOwnerCanReadIt) {
  auto secret = readPasswordFile(dir_.write("good", "s3cret word\nsecond line\n"), ::geteuid());
  EXPECT_EQ(*secret, "s3cret word");
  EXPECT_EQ(*readPasswordFile(dir_.write("bare", "no newline", 0400), ::geteuid()), "no newline");
  const std::string open = dir_.write("open", "x\n", 0640);
  EXPECT_EQ(passwordFault(open), "password file " + open + ": is open to group or others");
  // Only the first line counts, so text on the second does not keep the file from being empty.
  const std::string empty = dir_.write("empty", "\nx\n");
  EXPECT_EQ(passwordFault(empty), "password file " + empty + ": is empty");
  EXPECT_EQ(passwordFault(dir_.path().string()),
            "password file " + dir_.path().string() + ": is not a regular file");
  const std::string missing = dir_.file("missing");
  EXPECT_EQ(passwordFault(missing),
            "password file " + missing + ": cannot be read: No such file or directory");
  const std::string foreign = dir_.write("foreign", "x\n");
  // Giving a file away normally takes root, so the check is skipped for other users. When it runs,
  // the expected owner is user 0, hence "root" in the text.
  if (::chown(foreign.c_str(), 4242, 4242) == 0) {
    EXPECT_EQ(passwordFault(foreign), "password file " + foreign + ": is not owned by root");
  }
}

}  // namespace
}  // namespace lumaportd
