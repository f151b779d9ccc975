/*
 * Turns the text of vhci-hcd's status files into VhciPort records. readVhciPorts gathers the files
 * in order and parseVhciStatus takes each apart line by line, so a file that cannot be read or a
 * damaged line yields fewer ports, not an error.
 */
#include "kernel/vhci_status.h"

#include <optional>
#include <sstream>

#include "kernel/sysfs_file.h"

namespace lumaportd {

std::vector<VhciPort> parseVhciStatus(const std::string& text) {
  std::vector<VhciPort> ports;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hub, speed, devid, sockfd;
    VhciPort port;
    // The header stops here, as "port" does not read as an int. Numbers are read as decimal
    // despite leading zeros: "0010" is port 10, "006" state 6.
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

std::vector<VhciPort> readVhciPorts(const std::filesystem::path& controller) {
  std::vector<VhciPort> all = parseVhciStatus(readSysfs(controller / "status").value_or(""));
  for (int more = 1;; ++more) {
    // Counts up until a file cannot be read; numbers beyond a gap are not tried.
    std::optional<std::string> text = readSysfs(controller / ("status." + std::to_string(more)));
    if (!text) break;
    std::vector<VhciPort> ports = parseVhciStatus(*text);
    all.insert(all.end(), ports.begin(), ports.end());
  }
  return all;
}

}  // namespace lumaportd
