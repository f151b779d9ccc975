/*
 * Checks the fault schedule drawn from a seed, a run length and a grace time of 20 seconds. Draws
 * are compared as text lines where the exact sequence matters, and field by field where a rule
 * must hold for each fault. The last test builds its own table, so that a disabled kind is certain
 * to be in it.
 */
#include "fault_schedule.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace soak {
namespace {

const std::vector<std::string> kClients = {"client", "client2"};
const std::vector<std::string> kDevices = {"disk-a", "serial",   "network",
                                           "disk-b", "keyboard", "composite"};

std::vector<std::string> lines(std::uint64_t seed, int seconds = 600) {
  std::vector<std::string> drawn;
  for (const ScheduledFault& fault :
       FaultSchedule::draw({seed, seconds, 20, kClients, kDevices}, FaultTable::current()))
    drawn.push_back(FaultSchedule::line(fault));
  return drawn;
}

TEST(FaultSchedule, ASeedGivesTheSameFaultsEveryTime) {
  EXPECT_EQ(lines(7), lines(7));
  EXPECT_NE(lines(7), lines(8));
  // The same seed on every machine: the first faults of seed 7 stand here.
  const std::vector<std::string> seven = lines(7);
  ASSERT_GE(seven.size(), 2u);
  // Reads as gap 19, kind, length 1, no target, scope and outcome. The next line can start with 11
  // because these are gaps, not times from the start.
  EXPECT_EQ(seven[0], "19 rules 1 - all continues");
  EXPECT_EQ(seven[1], "11 cut-short 5 client2 client continues");
}

TEST(FaultSchedule, FillsTheRunAndMeetsEveryKindEachRoundOfTheBag) {
  const FaultTable table = FaultTable::current();
  const std::vector<ScheduledFault> faults =
      FaultSchedule::draw({3, 3600, 20, kClients, kDevices}, table);
  int filled = 0;
  for (const ScheduledFault& fault : faults) filled += fault.gap + fault.length;
  EXPECT_GE(filled, 3600);
  const std::size_t kinds = table.enabled().size();
  std::set<std::string> firstBag;
  // The kinds come as if from a bag that is emptied before it is refilled, so the first round, one
  // fault for each enabled kind, must repeat none.
  for (std::size_t i = 0; i < kinds; ++i) firstBag.insert(faults[i].kind);
  EXPECT_EQ(firstBag.size(), kinds);
}

TEST(FaultSchedule, CutsFallBelowAndPastTheGraceTime) {
  for (const ScheduledFault& fault :
       FaultSchedule::draw({11, 7200, 20, kClients, kDevices}, FaultTable::current())) {
    // A cut of exactly 20 seconds would count as neither short nor long.
    if (fault.kind == "cut-short") {
      EXPECT_LT(fault.length, 20);
    }
    if (fault.kind == "cut-long") {
      EXPECT_GT(fault.length, 20);
    }
    if (fault.scope == FaultScope::Client) {
      EXPECT_TRUE(fault.target == "client" || fault.target == "client2");
    }
    EXPECT_GE(fault.gap, 5);
    EXPECT_GE(fault.length, 1);
  }
}

TEST(FaultSchedule, DrawsOnlyEnabledKinds) {
  FaultTable table(
      {{"rules", true, FaultScope::All, FaultOutcome::Continues, 1, 1, false, {}, ""},
       {"flood", false, FaultScope::All, FaultOutcome::Continues, 5, 9, false, {}, "off"}});
  for (const ScheduledFault& fault : FaultSchedule::draw({1, 300, 20, kClients, kDevices}, table))
    EXPECT_EQ(fault.kind, "rules");
}

}  // namespace
}  // namespace soak
