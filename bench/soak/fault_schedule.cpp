/*
 * Turns a seed into a list of faults. draw shuffles pointers to the enabled rules into a bag,
 * takes one per fault and refills the bag when it runs dry, until gaps and lengths fill the run.
 * The choices come from one generator, so reordering the draws would change the schedule a seed
 * gives.
 */
#include "fault_schedule.h"

#include <algorithm>
#include <stdexcept>

#include "soak_random.h"

namespace soak {

namespace {
constexpr int kShortestGap = 5;
constexpr int kLongestGap = 20;

std::string pick(SoakRandom& random, const std::vector<std::string>& names) {
  // An empty list would make size() - 1 wrap to a huge bound.
  if (names.empty()) throw std::invalid_argument("a fault needs a target, and there is none");
  return names[random.between(0, names.size() - 1)];
}
}  // namespace

std::vector<ScheduledFault> FaultSchedule::draw(const ScheduleRequest& request,
                                                const FaultTable& table) {
  const std::vector<const FaultRule*> kinds = table.enabled();
  if (kinds.empty()) throw std::invalid_argument("no kind of fault is enabled");
  SoakRandom random(request.seed);
  std::vector<ScheduledFault> faults;
  std::vector<const FaultRule*> bag;
  for (int filled = 0; filled < request.seconds;) {
    if (bag.empty()) {
      bag = kinds;
      for (std::size_t i = bag.size() - 1; i > 0; --i) std::swap(bag[i], bag[random.between(0, i)]);
    }
    const FaultRule& rule = *bag.back();
    bag.pop_back();
    const int offset = rule.relativeToGrace ? request.grace : 0;
    ScheduledFault fault;
    fault.gap = static_cast<int>(random.between(kShortestGap, kLongestGap));
    fault.kind = rule.kind;
    // Bounds can be negative relative to the grace: -15 to -8 with a grace of 30 and a draw of 3
    // give 30 + 3 - 15 = 18; a sum below 1 becomes 1.
    fault.length =
        std::max(1, offset + static_cast<int>(random.between(0, rule.longest - rule.shortest)) +
                        rule.shortest);
    switch (rule.scope) {
      case FaultScope::All:
        fault.target = "-";
        break;
      case FaultScope::Client:
        fault.target = pick(random, request.clients);
        break;
      case FaultScope::Device:
        fault.target = pick(random, request.devices);
        break;
    }
    fault.scope = rule.scope;
    fault.outcome = rule.outcome;
    // The last fault may run past the requested seconds.
    filled += fault.gap + fault.length;
    faults.push_back(fault);
  }
  return faults;
}

std::string FaultSchedule::line(const ScheduledFault& fault) {
  return std::to_string(fault.gap) + " " + fault.kind + " " + std::to_string(fault.length) + " " +
         fault.target + " " + scopeName(fault.scope) + " " + outcomeName(fault.outcome);
}

}  // namespace soak
