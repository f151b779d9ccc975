/*
 * Checks both whether one series of samples counts as growth and how a report splits lines of
 * process, pid, resource and value into such series.
 */
#include "resource_trend.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "trend_report.h"

namespace soak {
namespace {

struct TrendCase {
  const char* what;
  std::vector<double> samples;
  // Growth must pass this amount and also be large for the level. With a floor of 2, 5 to 7 is no
  // growth and 5 to 9 is; 1000 to 1040 passes a floor of 10 and still is none.
  double floor;
  bool grew;
};

class ResourceTrendCases : public testing::TestWithParam<TrendCase> {};

TEST_P(ResourceTrendCases, JudgesTheSecondHalf) {
  ResourceTrend trend("rss", GetParam().floor);
  for (double sample : GetParam().samples) trend.add(sample);
  EXPECT_EQ(trend.grew(), GetParam().grew);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ResourceTrendCases,
    testing::Values(
        TrendCase{"flat", {1000, 1000, 1000, 1000, 1000, 1000}, 10, false},
        TrendCase{"grows in the first half only", {500, 800, 1000, 1000, 1010, 1000}, 10, false},
        TrendCase{"grows 4 % in the second half", {1000, 1000, 1000, 1020, 1040, 1040}, 10, false},
        TrendCase{"grows 10 % in the second half", {1000, 1000, 1000, 1050, 1100, 1100}, 10, true},
        TrendCase{"grows steadily", {10, 20, 30, 40, 50, 60, 70, 80}, 2, true},
        TrendCase{"one spike at the end", {1000, 1000, 1000, 1000, 1000, 2000}, 10, false},
        TrendCase{"tiny numbers under the floor", {5, 5, 5, 6, 7, 7}, 2, false},
        TrendCase{"tiny numbers past the floor", {5, 5, 5, 8, 9, 9}, 2, true},
        TrendCase{"too few samples", {1, 100, 1000}, 2, false}));

TEST(TrendReport, JudgesEachProcessOnItsOwn) {
  // The server restarted (pid 20 after pid 10): its new process starts
  // lower and stays flat; the client's descriptors climb.
  std::stringstream samples;
  // Gives 9000 for pid 10 three times, then 6000 for pid 20, as the comparison counts as 1 from
  // the fourth sample on.
  for (int i = 0; i < 6; ++i)
    samples << "server " << (i < 3 ? 10 : 20) << " rss-kib " << 9000 - 3000 * (i >= 3) << "\n";
  for (int i = 0; i < 6; ++i) samples << "client 30 fds " << 10 + 3 * i << "\n";
  const TrendVerdict verdict = TrendReport::judge(samples);
  // The summary joins both server pids under one name, while the line for growth names the pid.
  EXPECT_EQ(verdict.summary,
            (std::vector<std::string>{"server rss-kib 9000 9000 6000", "client fds 13 16 22"}));
  EXPECT_EQ(verdict.grown, (std::vector<std::string>{"client 30 fds 13 16 22 grew"}));
}

}  // namespace
}  // namespace soak
