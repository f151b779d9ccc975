#pragma once
// The resource samples of a soak run, "SIDE PID RESOURCE VALUE" per line,
// judged per daemon process (a restarted daemon starts a new trend) and
// summed up per side and resource over the whole run.
#include <iosfwd>
#include <string>
#include <vector>

namespace soak {

struct TrendVerdict {
  std::vector<std::string> summary;  // "SIDE RESOURCE START MIDDLE END"
  std::vector<std::string> grown;    // "SIDE PID RESOURCE START MIDDLE END grew"
};

class TrendReport {
 public:
  static TrendVerdict judge(std::istream& samples);
  // The absolute floor below which growth is noise, per resource.
  static double floorOf(const std::string& resource);
};

}  // namespace soak
