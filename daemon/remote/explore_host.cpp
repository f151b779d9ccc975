/*
 * Splits a server's text into host and port by its colons and brackets; text that fails a check
 * comes back whole with port 0, so the port alone tells success from failure.
 */
#include "remote/explore_host.h"

#include "options.h"

namespace lumaportd {

std::pair<std::string, unsigned short> splitExploreHost(const std::string& text) {
  std::string host = text;
  unsigned long port = kExplorePort;
  std::string portText;
  if (!text.empty() && text.front() == '[' && text.find("]:") != std::string::npos) {
    host = text.substr(1, text.find("]:") - 1);
    portText = text.substr(text.find("]:") + 2);
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string::npos) {
    host = text.substr(0, text.find(':'));
    portText = text.substr(text.find(':') + 1);
  }
  // Five digits at most keep stoul in range: "host:70000" passes here and fails the check below,
  // while "host:" keeps the default port.
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
      return {text, 0};
    }
    port = std::stoul(portText);
  }
  if (host.empty() || port == 0 || port > 65535) return {text, 0};
  return {host, static_cast<unsigned short>(port)};
}

}  // namespace lumaportd
