// soak_probe: the soak run's checkers and its fault schedule, one command
// each, for the scenario script in the emulated machine (see README.md).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "disk_probe.h"
#include "fault_schedule.h"
#include "fault_table.h"
#include "key_probe.h"
#include "probe_outcome.h"
#include "serial_probe.h"
#include "stranger_flood.h"
#include "trend_report.h"
#include "warning_explainer.h"

namespace {

using soak::kProbeUsage;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

int usage() {
  std::cerr << "usage: soak_probe schedule SEED SECONDS GRACE CLIENT,... DEVICE,...\n"
               "       soak_probe table\n"
               "       soak_probe explain KIND,... < LOG_LINES\n"
               "       soak_probe serial NAME GADGET_TTY HOST_TTY SECONDS DRAIN\n"
               "       soak_probe keys NAME HIDG EVENT_DEVICE SECONDS DRAIN\n"
               "       soak_probe disk NAME DEVICE_OR_IMAGE LEDGER ROUND SECONDS\n"
               "       soak_probe flood SOURCE HOST PORT,... SECONDS SEED\n"
               "       soak_probe trend < SAMPLES\n";
  return kProbeUsage;
}

int schedule(const std::vector<std::string>& args) {
  const soak::ScheduleRequest request{std::stoull(args[0]), std::stoi(args[1]), std::stoi(args[2]),
                                      split(args[3], ','), split(args[4], ',')};
  const soak::FaultTable faults = soak::FaultTable::current();
  for (const soak::ScheduledFault& fault : soak::FaultSchedule::draw(request, faults))
    std::cout << soak::FaultSchedule::line(fault) << "\n";
  return 0;
}

int table() {
  const soak::FaultTable faults = soak::FaultTable::current();
  for (const soak::FaultRule& rule : faults.rules()) {
    std::cout << rule.kind << " " << (rule.enabled ? "on" : "off") << " "
              << soak::scopeName(rule.scope) << " " << soak::outcomeName(rule.outcome);
    if (!rule.enabled) std::cout << " (" << rule.disabledBecause << ")";
    std::cout << "\n";
  }
  return 0;
}

int explain(const std::string& kinds) {
  const soak::FaultTable faults = soak::FaultTable::current();
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
  const std::vector<std::string> left =
      soak::WarningExplainer(faults).unexplained(lines, split(kinds, ','));
  for (const std::string& line : left) std::cout << line << "\n";
  return left.empty() ? 0 : 1;
}

int trend() {
  const soak::TrendVerdict verdict = soak::TrendReport::judge(std::cin);
  for (const std::string& line : verdict.summary) std::cout << "resources " << line << "\n";
  for (const std::string& line : verdict.grown) std::cout << "GREW " << line << "\n";
  return verdict.grown.empty() ? 0 : 1;
}

int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "schedule" && args.size() == 5) return schedule(args);
  if (command == "table" && args.empty()) return table();
  if (command == "explain" && args.size() <= 1) return explain(args.empty() ? "" : args[0]);
  if (command == "trend" && args.empty()) return trend();
  if (command == "serial" && args.size() == 5)
    return soak::runSerialProbe(
        {args[0], args[1], args[2], std::stod(args[3]), std::stod(args[4])});
  if (command == "keys" && args.size() == 5)
    return soak::runKeyProbe({args[0], args[1], args[2], std::stod(args[3]), std::stod(args[4])});
  if (command == "disk" && args.size() == 5)
    return soak::runDiskProbe({args[0], args[1], args[2],
                               static_cast<unsigned>(std::stoul(args[3])), std::stod(args[4])});
  if (command == "flood" && args.size() == 5) {
    std::vector<int> ports;
    for (const std::string& port : split(args[2], ',')) ports.push_back(std::stoi(port));
    return soak::runStrangerFlood(
        {args[0], args[1], ports, std::stod(args[3]), std::stoull(args[4])});
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  try {
    return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "soak_probe: " << error.what() << "\n";
    return kProbeUsage;
  }
}
