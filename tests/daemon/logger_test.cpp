/*
 * Checks which lines a Logger passes to its sink: by level, by folding of identical lines, and by
 * limits on floods of similar events. The sink is a lambda that collects what is written, and most
 * folding tests also inject a clock that moves only when the test moves it, so windows and refills
 * are exact and nothing sleeps. Held lines come out as a summary when a later line is logged, so
 * tests log one more line to see it.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumaportd {
namespace {

using namespace std::chrono_literals;

// One line at each of the eight syslog levels, through a logger set to `level`.
std::vector<int> passedAt(int level) {
  std::vector<int> passed;
  Logger logger([&passed](int lineLevel, const std::string&) { passed.push_back(lineLevel); });
  logger.setLevel(level);
  // Each text is different, so the folding of repeated lines cannot hide one and only the level
  // decides.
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
  // At the default level, 5, the info and debug lines would be dropped.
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
  // The five beyond kWrittenInFull are held back. The clock stands still, so all of them fall at
  // the start of the window.
  for (std::size_t i = 0; i < Logger::kWrittenInFull + 5; ++i) logger.notice("refused");
  logger.notice("other");
  // One millisecond short of the window, so this repeat is held too, making 5 + 1 = 6. The "other"
  // in between did not interrupt the count.
  now += Logger::kRepeatWindow - std::chrono::milliseconds(1);
  logger.notice("refused");
  std::vector<std::string> expected = inFull;
  expected.push_back("other");
  EXPECT_EQ(written, expected);
  // Now exactly the window's length has passed, which is enough: the next repeat brings out the
  // summary first and is then written itself.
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
  // One more than is written in full, so a single repeat is held back.
  for (std::size_t i = 0; i <= Logger::kWrittenInFull; ++i) logger.notice("first");
  // Starts at 1 because "first" already counts: with these numbers, kMostFollowed different lines
  // are being followed.
  for (std::size_t i = 1; i < Logger::kMostFollowed; ++i) logger.notice(std::to_string(i));
  ASSERT_EQ(written.size(), Logger::kWrittenInFull + Logger::kMostFollowed - 1);
  // The clock never moves, so no window can have closed; it is the bound on followed lines that
  // brings out the held repeat.
  logger.notice("first");
  EXPECT_EQ(written.at(written.size() - 2), "first ... repeated 1 times");
  EXPECT_EQ(written.back(), "first");
}

// A flood of one kind of event, one line every `every`, for `lasting`, each
// naming a new bus id as a peer may: what the log keeps of it.
struct FloodCase {
  const char* name;
  std::chrono::milliseconds every;
  std::chrono::seconds lasting;
  std::function<std::string(int line)> address;
  std::size_t written;    // lines of the flood itself
  std::size_t summaries;  // "... N more like this"
};

class LoggerFloodTest : public testing::TestWithParam<FloodCase> {};

TEST_P(LoggerFloodTest, WritesABoundedNumberOfLines) {
  std::vector<std::string> written;
  auto now = std::chrono::steady_clock::time_point();
  Logger logger([&written](int, const std::string& line) { written.push_back(line); },
                [&now] { return now; });
  std::size_t held = 0;
  // For example 60 s / 10 ms = 6000 lines, and 3600 s / 50 ms = 72000.
  const int lines = static_cast<int>(GetParam().lasting / GetParam().every);
  for (int line = 0; line < lines; ++line, now += GetParam().every) {
    const std::string address = GetParam().address(line);
    // The text ends in a new number each time, so no two lines are identical and folding has to go
    // by the kind and the address given in front.
    logger.notice({"attach names another share", address},
                  "refused " + address + ": the attach names 1-" + std::to_string(line));
  }
  std::size_t summaries = 0;
  for (const std::string& line : written) {
    const auto more = line.find(" ... ");
    if (more == std::string::npos) continue;
    ++summaries;
    // Skips the five characters of " ... ", and stoul() stops at the space after the number: " ...
    // 992 more like this" adds 992.
    held += std::stoul(line.substr(more + 5));
    EXPECT_EQ(line.substr(line.find(' ', more + 5)), " more like this") << line;
  }
  EXPECT_EQ(written.size() - summaries, GetParam().written);
  EXPECT_EQ(summaries, GetParam().summaries);
  // Nothing is lost but what is still held for the next summary.
  EXPECT_LE(written.size() - summaries + held, static_cast<std::size_t>(lines));
}

std::string oneAddress(int) { return "192.0.2.7"; }
// Stays within one /24, and its row expects the same counts as a single address: the whole /24 is
// one source.
std::string oneSlash24(int line) { return "192.0.2." + std::to_string(line % 256); }
// Gives 65536 different /24s before it starts again, more than the 6000 lines of the one-minute
// flood; the hour's 72000 lines do wrap round.
std::string manySlash24s(int line) {
  return "10." + std::to_string(line / 256 % 256) + "." + std::to_string(line % 256) + ".1";
}
// An IPv6 group holds at most four digits, hence the limit of 10000; 6000 lines never repeat a
// /48.
std::string manySlash48s(int line) { return "2001:db8:" + std::to_string(line % 10000) + "::1"; }

// One source: kSourceBurst lines, then one per kSourceRefill. Many: all of
// them kKindBurst lines, then one per kKindRefill. A summary per
// kSummaryWindow after the first line held back.
INSTANTIATE_TEST_SUITE_P(
    Floods, LoggerFloodTest,
    testing::Values(FloodCase{"one_address", 10ms, 60s, oneAddress, 8 + 5, 5},
                    FloodCase{"one_slash24", 10ms, 60s, oneSlash24, 8 + 5, 5},
                    FloodCase{"many_slash24s", 10ms, 60s, manySlash24s, 32 + 29, 5},
                    FloodCase{"many_slash48s", 10ms, 60s, manySlash48s, 32 + 29, 5},
                    FloodCase{"an_hour", 50ms, 3600s, manySlash24s, 32 + 1799, 359}),
    [](const testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

// In the first second 1000 lines arrive from one source: 8 are written and 992 held. Another
// source with the same kind, the same source with another kind, and a line with neither must still
// pass at once. After the window, the unrelated "later" is enough to bring out the summary, which
// is written ahead of it.
TEST(Logger, AFloodLeavesOtherSourcesAndKindsTheirLines) {
  std::vector<std::string> written;
  auto now = std::chrono::steady_clock::time_point();
  Logger logger([&written](int, const std::string& line) { written.push_back(line); },
                [&now] { return now; });
  for (int line = 0; line < 1000; ++line, now += 1ms) {
    logger.notice({"wrong password", "192.0.2.7"}, "wrong password from 192.0.2.7");
  }
  logger.notice({"wrong password", "198.51.100.1"}, "wrong password from 198.51.100.1");
  logger.notice({"no session to resume", "192.0.2.7"}, "no session from 192.0.2.7");
  logger.notice("the daemon's own");
  now += EventFolding::kSummaryWindow;
  logger.notice("later");
  std::vector<std::string> expected(EventFolding::kSourceBurst, "wrong password from 192.0.2.7");
  expected.insert(
      expected.end(),
      {"wrong password from 198.51.100.1", "no session from 192.0.2.7", "the daemon's own",
       "wrong password from 192.0.2.7 ... 992 more like this", "later"});
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace lumaportd
