#include "rules/rule_port.h"

#include "sharing/share_manager.h"

namespace lumaportd {

std::optional<unsigned short> takeRulePort(const std::string& devname, const ShareOptions& options,
                                           const PortRange& range, const HeldPorts& held,
                                           const std::function<void(unsigned short)>& take) {
  const bool listens = options.reverseHost.empty();
  if (options.port) {
    const auto holder = held.find(*options.port);
    if (listens && holder != held.end() && holder->second != devname) {
      throw portHeldError(devname, *options.port, holder->second);
    }
    take(*options.port);
    return options.port;
  }
  for (unsigned port = range.first; port <= range.last; ++port) {
    if (listens && held.count(static_cast<unsigned short>(port)) != 0) continue;
    try {
      take(static_cast<unsigned short>(port));
      return static_cast<unsigned short>(port);
    } catch (const PortInUseError&) {
    }
  }
  return std::nullopt;
}

}  // namespace lumaportd
