/*
 * Checks which lines a Logger passes to its writer: first by level, then by repetition. The writer
 * is a lambda that collects what arrives, and the repetition tests also supply the clock, so time
 * moves only when a test moves it. A line repeated too often is held back and counted, and the
 * count is written later as one summary line.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaportd {
namespace {

// One line at each of the eight syslog levels, through a logger set to `level`.
std::vector<int> passedAt(int level) {
  std::vector<int> passed;
  Logger logger([&passed](int lineLevel, const std::string&) { passed.push_back(lineLevel); });
  logger.setLevel(level);
  // Each text is different, so none is held back as a repeat and only the level decides.
  for (int line = 0; line <= 7; ++line) logger.log(line, "line " + std::to_string(line));
  return passed;
}

TEST(Logger, KeepsLinesAtOrBelowItsLevel) {
  EXPECT_EQ(passedAt(0), (std::vector<int>{0}));
  EXPECT_EQ(passedAt(3), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(passedAt(Logger::kDefaultLevel), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(passedAt(7), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Logger, TheNamedLevelsAreTheSyslogOnes) {
  std::vector<int> levels;
  Logger logger([&levels](int level, const std::string&) { levels.push_back(level); });
  // At the default level the info and debug lines would be dropped and the list would end at 5.
  logger.setLevel(7);
  logger.error("e");
  logger.warning("w");
  logger.notice("n");
  logger.info("i");
  logger.debug("d");
  EXPECT_EQ(levels, (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST(Logger, FoldsALineRepeatedWithinItsWindow) {
  std::vector<std::string> written;
  auto now = std::chrono::steady_clock::time_point();
  Logger logger([&written](int, const std::string& line) { written.push_back(line); },
                [&now] { return now; });
  const std::vector<std::string> inFull(Logger::kWrittenInFull, "refused");
  // The last five of these are held back and only counted.
  for (std::size_t i = 0; i < Logger::kWrittenInFull + 5; ++i) logger.notice("refused");
  logger.notice("other");
  // One millisecond before the window ends, so the next repeat is held back too and the count
  // rises to six.
  now += Logger::kRepeatWindow - std::chrono::milliseconds(1);
  logger.notice("refused");
  std::vector<std::string> expected = inFull;
  expected.push_back("other");
  EXPECT_EQ(written, expected);
  // The window is now over, counted from the start of the burst: the repeat a millisecond ago did
  // not extend it. The next such line first brings out the summary, then appears itself.
  now += std::chrono::milliseconds(1);
  logger.notice("refused");
  logger.notice("once");
  expected.insert(expected.end(), {"refused ... repeated 6 times", "refused", "once"});
  EXPECT_EQ(written, expected);
}

TEST(Logger, FollowsABoundedNumberOfLines) {
  std::vector<std::string> written;
  Logger logger([&written](int, const std::string& line) { written.push_back(line); },
                [] { return std::chrono::steady_clock::time_point(); });
  for (std::size_t i = 0; i <= Logger::kWrittenInFull; ++i) logger.notice("first");
  // With "first" this makes kMostFollowed different lines, which fills the table. The clock stands
  // still, so no window can end.
  for (std::size_t i = 1; i < Logger::kMostFollowed; ++i) logger.notice(std::to_string(i));
  ASSERT_EQ(written.size(), Logger::kWrittenInFull + Logger::kMostFollowed - 1);
  // The table is full, so following starts afresh: the one held repeat is reported before the line
  // is written again, though its window is not over.
  logger.notice("first");
  EXPECT_EQ(written.at(written.size() - 2), "first ... repeated 1 times");
  EXPECT_EQ(written.back(), "first");
}

}  // namespace
}  // namespace lumaportd
