// The TCP port of the share a rule makes, chosen by the same code in the
// daemon and in --check-rules, so that the preview gives the daemon's ports:
// the rule's own port, refused when another device's share listens there, or
// for port=auto the lowest port of the range that no share listens on and
// that no other program uses.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "rules/share_rule.h"
#include "rules/share_rules.h"

namespace lumaportd {

// The ports that shares listen on, each with the device whose share it is.
using HeldPorts = std::map<unsigned short, std::string>;

// Calls `take` with the port chosen for the share of `devname` (a reverse
// share listens on none, so `held` is not its concern); `take` throws
// PortInUseError when another program uses the port, and port=auto goes on
// to the next. Returns the port taken, or nothing when no port of `range`
// was left. Throws ShareError when the rule's own port is held, or what
// `take` throws.
std::optional<unsigned short> takeRulePort(const std::string& devname, const ShareOptions& options,
                                           const PortRange& range, const HeldPorts& held,
                                           const std::function<void(unsigned short)>& take);

}  // namespace lumaportd
