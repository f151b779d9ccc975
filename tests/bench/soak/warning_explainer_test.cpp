/*
 * Checks which log lines count as warnings, and which of those stay unexplained once the faults
 * applied during the run are taken into account.
 */
#include "warning_explainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soak {
namespace {

FaultTable table() {
  return FaultTable(
      {{"cut-long",
        true,
        FaultScope::Client,
        FaultOutcome::Returns,
        8,
        20,
        true,
        {"did not resume the session"},
        ""},
       {"rules", true, FaultScope::All, FaultOutcome::Continues, 1, 1, false, {}, ""}});
}

TEST(WarningExplainer, KnowsWarningsAndWorseFromOtherLines) {
  EXPECT_TRUE(WarningExplainer::isWarning("lumaportd: warning: x"));
  EXPECT_TRUE(WarningExplainer::isWarning("lumaportd: error: x"));
  EXPECT_TRUE(WarningExplainer::isWarning("lumaportd: critical: x"));
  EXPECT_FALSE(WarningExplainer::isWarning("lumaportd: notice: x"));
  // The level counts only right after the program name, not further on in the text.
  EXPECT_FALSE(WarningExplainer::isWarning("lumaportd: info: warning: x"));
  EXPECT_FALSE(WarningExplainer::isWarning("warning: x"));
}

TEST(WarningExplainer, ReportsWhatNoAppliedFaultExplains) {
  const FaultTable faults = table();
  const WarningExplainer explainer(faults);
  const std::vector<std::string> log = {
      "lumaportd: notice: shared 17-1",
      "lumaportd: warning: its client did not resume the session within 20 s",
      "lumaportd: error: something else broke",
  };
  // A kind explains a line through its listed texts. The notice is not reported in any of these
  // calls, so without cut-long two of the three lines remain; rules has no text that could explain
  // them.
  EXPECT_EQ(explainer.unexplained(log, {"cut-long"}),
            (std::vector<std::string>{"lumaportd: error: something else broke"}));
  EXPECT_EQ(explainer.unexplained(log, {"rules"}).size(), 2u);
  EXPECT_EQ(explainer.unexplained(log, {}).size(), 2u);
}

}  // namespace
}  // namespace soak
