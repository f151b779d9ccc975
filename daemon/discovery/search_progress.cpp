#include "discovery/search_progress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace lumaportd {

bool SearchProgress::seen(const std::string& server) {
  Server& entry = servers_[server];
  if (entry.reported) return false;
  ++entry.resolving;
  return true;
}

std::optional<std::string> SearchProgress::resolved(const std::string& server,
                                                    const std::string& host) {
  Server& entry = servers_[server];
  if (entry.resolving > 0) --entry.resolving;
  if (host.empty() || entry.reported) return std::nullopt;
  entry.reported = true;
  return host;
}

bool SearchProgress::complete() const {
  if (!allForNow_) return false;
  for (const auto& [name, server] : servers_) {
    if (!server.reported && server.resolving > 0) return false;
  }
  return true;
}

std::string dialableHost(const std::string& address, const std::string& interface) {
  in6_addr parsed;
  const bool linkLocal =
      ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1 && IN6_IS_ADDR_LINKLOCAL(&parsed);
  return linkLocal && !interface.empty() ? address + "%" + interface : address;
}

}  // namespace lumaportd
