// rules_bench: what the share rules cost the daemon. 1,000 rules, none of
// which matches until the last, are read from a file and matched against
// 5,000 devices (a start with a full machine), and against one device at a
// time (a plug event). Prints its figures; not a test. Each figure is the
// best of five runs, as other work on the machine only makes them worse.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/local_device.h"
#include "rules/share_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumaportd::LocalDevice;
using lumaportd::ShareRules;

constexpr int kRules = 1000;
constexpr int kDevices = 5000;
constexpr int kRuns = 5;

// Rules of every kind of match, each naming something no device has; the
// last one shares every mass-storage device.
std::string rulesText() {
  std::string text = "ports 20000-29999\n";
  for (int n = 0; n + 1 < kRules; ++n) {
    switch (n % 5) {
      case 0: text += "share id=ffff:" + std::to_string(1000 + n) + " port=auto\n"; break;
      case 1: text += "share serial=NONE-" + std::to_string(n) + "-* port=auto\n"; break;
      case 2: text += "share product=\"*Gadget " + std::to_string(n) + "*\" port=auto\n"; break;
      case 3: text += "share socket=9" + std::to_string(n) + "-[1-4].* port=auto\n"; break;
      default: text += "ignore id=fffe:* serial=X" + std::to_string(n) + " class=0e\n"; break;
    }
  }
  return text + "share class=08 port=auto nick=\"any disk\"\n";
}

std::vector<LocalDevice> devices() {
  std::vector<LocalDevice> all;
  for (int n = 0; n < kDevices; ++n) {
    LocalDevice device;
    device.name = std::to_string(1 + n / 100) + "-" + std::to_string(1 + n % 100);
    device.info.vendor_id = 0x1000 + n % 16;
    device.info.product_id = n;
    device.info.product = "Bench Device " + std::to_string(n);
    device.info.serial = "SN" + std::to_string(100000 + n);
    device.interfaceClasses = {n % 2 == 0 ? 0x08 : 0x03};
    all.push_back(device);
  }
  return all;
}

template <typename Work>
double bestSeconds(Work work) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("rules_bench." + std::to_string(::getpid()));
  std::ofstream(file) << rulesText();
  ShareRules rules;
  const double read = bestSeconds([&] { rules = ShareRules::read({file.string()}, ::geteuid()); });
  std::filesystem::remove(file);
  if (rules.rules().size() != kRules || !rules.faults().empty()) {
    std::fprintf(stderr, "rules_bench: the rules did not read cleanly\n");
    return 1;
  }
  const std::vector<LocalDevice> all = devices();
  int shared = 0;
  const double start = bestSeconds([&] {
    shared = 0;
    for (const LocalDevice& device : all) shared += rules.match(device) == &rules.rules().back();
  });
  // One plug: the worst case, a device that only the last rule matches.
  const LocalDevice& plugged = all.front();
  volatile bool matched = false;
  constexpr int kPlugs = 1000;
  const double plugs = bestSeconds([&] {
    for (int n = 0; n < kPlugs; ++n) matched = rules.match(plugged) != nullptr;
  });
  std::printf("%d rules read from one file:           %8.2f ms\n", kRules, read * 1e3);
  std::printf("%d devices matched at start:         %8.2f ms (%d shared by the last rule)\n",
              kDevices, start * 1e3, shared);
  std::printf("one plug event matched against them:  %8.2f us\n", plugs / kPlugs * 1e6);
  return matched ? 0 : 1;
}
