#include "warning_explainer.h"

namespace soak {

namespace {
const char* const kWarningLevels[] = {
    "warning: ", "error: ", "critical: ", "alert: ", "emergency: "};
constexpr char kPrefix[] = "lumaportd: ";
}  // namespace

WarningExplainer::WarningExplainer(const FaultTable& table) : table_(table) {}

bool WarningExplainer::isWarning(const std::string& line) {
  if (line.rfind(kPrefix, 0) != 0) return false;
  const std::string rest = line.substr(sizeof kPrefix - 1);
  for (const char* level : kWarningLevels)
    if (rest.rfind(level, 0) == 0) return true;
  return false;
}

std::vector<std::string> WarningExplainer::unexplained(
    const std::vector<std::string>& lines, const std::vector<std::string>& kinds) const {
  std::vector<std::string> left;
  for (const std::string& line : lines) {
    if (!isWarning(line)) continue;
    bool explained = false;
    for (const std::string& kind : kinds) {
      const FaultRule* rule = table_.find(kind);
      if (!rule) continue;
      for (const std::string& part : rule->explainedWarnings)
        explained = explained || line.find(part) != std::string::npos;
    }
    if (!explained) left.push_back(line);
  }
  return left;
}

}  // namespace soak
