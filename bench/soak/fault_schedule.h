#pragma once
// The faults of one soak run, drawn from its seed: the same seed, run
// length, grace time, clients and devices give the same faults in the same
// order, with the same quiet gaps, lengths and targets. Kinds are drawn from
// a shuffled bag holding every enabled kind once, so that a short run still
// meets many kinds.
#include <cstdint>
#include <string>
#include <vector>

#include "fault_table.h"

namespace soak {

struct ScheduledFault {
  int gap;  // seconds of quiet use before the fault
  std::string kind;
  int length;          // seconds the cause lasts
  std::string target;  // a client, a device, or "-" for all
  FaultScope scope;
  FaultOutcome outcome;
};

struct ScheduleRequest {
  std::uint64_t seed;
  int seconds;  // faults until their gaps and lengths fill this
  int grace;
  std::vector<std::string> clients;
  std::vector<std::string> devices;
};

class FaultSchedule {
 public:
  static std::vector<ScheduledFault> draw(const ScheduleRequest& request, const FaultTable& table);

  // One line per fault: "GAP KIND LENGTH TARGET SCOPE OUTCOME".
  static std::string line(const ScheduledFault& fault);
};

}  // namespace soak
