#include "trend_report.h"

#include <istream>
#include <map>
#include <sstream>
#include <utility>

#include "resource_trend.h"

namespace soak {

double TrendReport::floorOf(const std::string& resource) {
  if (resource == "rss-kib") return 1024;  // 1 MiB
  if (resource == "quiet-log-bytes") return 2048;
  return 2;  // descriptors, threads
}

TrendVerdict TrendReport::judge(std::istream& samples) {
  std::map<std::string, ResourceTrend> wholeRun;
  std::map<std::string, ResourceTrend> perProcess;
  std::vector<std::string> order;
  std::string line;
  while (std::getline(samples, line)) {
    std::istringstream words(line);
    std::string side, pid, resource;
    double value = 0;
    if (!(words >> side >> pid >> resource >> value)) continue;
    const std::string run = side + " " + resource;
    const std::string process = side + " " + pid + " " + resource;
    if (!wholeRun.count(run)) order.push_back(run);
    wholeRun.try_emplace(run, run, floorOf(resource)).first->second.add(value);
    perProcess.try_emplace(process, process, floorOf(resource)).first->second.add(value);
  }
  TrendVerdict verdict;
  for (const std::string& run : order) verdict.summary.push_back(wholeRun.at(run).levels());
  for (const auto& [process, trend] : perProcess)
    if (trend.grew()) verdict.grown.push_back(trend.summary());
  return verdict;
}

}  // namespace soak
