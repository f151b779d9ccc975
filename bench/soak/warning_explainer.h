#pragma once
// Sorts a daemon's log lines after a fault: a warning or worse
// ("lumaportd: warning: ..." and above) must be explained by one of the
// faults applied since the last look, by a part of its text that the fault
// table names for that kind; any other is reported.
#include <string>
#include <vector>

#include "fault_table.h"

namespace soak {

class WarningExplainer {
 public:
  explicit WarningExplainer(const FaultTable& table);

  static bool isWarning(const std::string& line);

  // The warnings among `lines` that none of `kinds` explains.
  std::vector<std::string> unexplained(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& kinds) const;

 private:
  const FaultTable& table_;
};

}  // namespace soak
