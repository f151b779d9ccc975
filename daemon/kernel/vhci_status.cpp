#include "kernel/vhci_status.h"

#include <sstream>

namespace lumaportd {

std::vector<VhciPort> parseVhciStatus(const std::string& text) {
  std::vector<VhciPort> ports;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hub, speed, devid, sockfd;
    VhciPort port;
    if (!(fields >> hub >> port.port >> port.state >> speed >> devid >> sockfd >>
          port.localBusid)) {
      continue;
    }
    if (hub != "hs" && hub != "ss") continue;
    port.superSpeed = hub == "ss";
    ports.push_back(port);
  }
  return ports;
}

}  // namespace lumaportd
