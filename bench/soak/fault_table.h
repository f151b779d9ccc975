#pragma once
// What each kind of fault does to the devices under soak, as the daemons
// behave today: whom it reaches, whether their use continues or ends and
// comes back once the cause ends, how long it lasts, and which warnings it
// explains. One row per kind, so that an outcome is switched in one place.
#include <string>
#include <vector>

namespace soak {

// Whom a fault reaches: every device, the devices of one client, or one device.
enum class FaultScope { All, Client, Device };

// What the reached devices do: stay in use with their data right, or go
// visibly and come back once the cause ends.
enum class FaultOutcome { Continues, Returns };

struct FaultRule {
  std::string kind;
  bool enabled;
  FaultScope scope;
  FaultOutcome outcome;
  // The length drawn for the fault, in seconds, relative to the grace time
  // where relativeToGrace is set (a cut below it, a cut past it).
  int shortest;
  int longest;
  bool relativeToGrace;
  // Parts of the daemon's warning lines that this fault explains.
  std::vector<std::string> explainedWarnings;
  // Why the kind is off by default, when it is.
  std::string disabledBecause;
};

class FaultTable {
 public:
  // The table as the daemons behave today.
  static FaultTable current();

  explicit FaultTable(std::vector<FaultRule> rules);

  const std::vector<FaultRule>& rules() const { return rules_; }
  const FaultRule* find(const std::string& kind) const;
  std::vector<const FaultRule*> enabled() const;

 private:
  std::vector<FaultRule> rules_;
};

const char* scopeName(FaultScope scope);
const char* outcomeName(FaultOutcome outcome);

}  // namespace soak
