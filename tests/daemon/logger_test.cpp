#include "logger.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaportd {
namespace {

// One line at each of the eight syslog levels, through a logger set to `level`.
std::vector<int> passedAt(int level) {
  std::vector<int> passed;
  Logger logger([&passed](int lineLevel, const std::string&) { passed.push_back(lineLevel); });
  logger.setLevel(level);
  for (int line = 0; line <= 7; ++line) logger.log(line, "line");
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
  logger.setLevel(7);
  logger.error("e");
  logger.warning("w");
  logger.notice("n");
  logger.info("i");
  logger.debug("d");
  EXPECT_EQ(levels, (std::vector<int>{3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace lumaportd
