#include "fault_table.h"

#include <utility>

namespace soak {

namespace {
// Every session that ends says so; these lines are the daemons' account of it.
const std::vector<std::string> kSessionsEnd = {
    "did not resume the session",
    "cannot connect to",
    "the connection to",
};

// A daemon that starts again says again what it finds missing on this
// machine (no Avahi in the emulated machine). When every client attaches
// at once, the two on the emulated machine's one vhci-hcd can race for a
// virtual port (the scenario connects the loser again).
std::vector<std::string> restarted() {
  std::vector<std::string> explained = kSessionsEnd;
  explained.push_back("cannot reach avahi-daemon");
  explained.push_back("Device or resource busy");
  return explained;
}
}  // namespace

FaultTable FaultTable::current() {
  using S = FaultScope;
  using O = FaultOutcome;
  return FaultTable({
      {"cut-short", true, S::Client, O::Continues, -15, -8, true, {"the connection to"}, ""},
      {"cut-long", true, S::Client, O::Returns, 8, 20, true, kSessionsEnd, ""},
      {"address", true, S::Client, O::Continues, 1, 1, false, {"the connection to"}, ""},
      // A killed or stopped daemon's sessions end; the restarted one comes
      // back to them by reconnecting (client) or by its kept shares (server).
      {"kill-server", true, S::All, O::Returns, 2, 8, false, restarted(), ""},
      {"kill-client", true, S::Client, O::Returns, 2, 8, false, restarted(), ""},
      {"restart-server", true, S::All, O::Returns, 2, 8, false, restarted(), ""},
      {"restart-client", true, S::Client, O::Returns, 2, 8, false, restarted(), ""},
      {"unplug", true, S::Device, O::Returns, 2, 10, false, kSessionsEnd, ""},
      {"disconnect", true, S::Device, O::Returns, 1, 6, false, {}, ""},
      {"unshare", true, S::Device, O::Returns, 1, 6, false, kSessionsEnd, ""},
      {"break", true, S::Device, O::Returns, 1, 6, false, kSessionsEnd, ""},
      {"rules", true, S::All, O::Continues, 1, 1, false, {}, ""},
      {"flood",
       true,
       S::All,
       O::Continues,
       5,
       15,
       false,
       {"does not speak the peer protocol", "dropped", "refused", "too many"},
       ""},
  });
}

FaultTable::FaultTable(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

const FaultRule* FaultTable::find(const std::string& kind) const {
  for (const FaultRule& rule : rules_)
    if (rule.kind == kind) return &rule;
  return nullptr;
}

std::vector<const FaultRule*> FaultTable::enabled() const {
  std::vector<const FaultRule*> on;
  for (const FaultRule& rule : rules_)
    if (rule.enabled) on.push_back(&rule);
  return on;
}

const char* scopeName(FaultScope scope) {
  switch (scope) {
    case FaultScope::All:
      return "all";
    case FaultScope::Client:
      return "client";
    case FaultScope::Device:
      return "device";
  }
  return "?";
}

const char* outcomeName(FaultOutcome outcome) {
  return outcome == FaultOutcome::Continues ? "continues" : "returns";
}

}  // namespace soak
