/*
 * Sorts the addresses found for each server into an IPv4 slot and a slot for the rest, then hands
 * out one host per server. seen() and resolved() keep the count of lookups under way, which take()
 * and complete() weigh together with allForNow_.
 */
#include "discovery/search_progress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace lumaportd {

bool SearchProgress::seen(const std::string& server) {
  Server& entry = servers_[server];
  if (entry.reported || !entry.ipv4.empty()) return false;
  ++entry.resolving;
  return true;
}

void SearchProgress::resolved(const std::string& server, const std::string& host) {
  Server& entry = servers_[server];
  if (entry.resolving > 0) --entry.resolving;
  in_addr ignored;
  // The first address of each kind wins. An empty host is no IPv4 address, so it lands on `other`
  // and leaves that slot empty.
  std::string& slot = ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 ? entry.ipv4 : entry.other;
  if (slot.empty()) slot = host;
}

std::vector<SearchProgress::Found> SearchProgress::take(bool ending) {
  std::vector<Found> hosts;
  for (auto& [name, server] : servers_) {
    if (server.reported) continue;
    const bool settled = ending || (allForNow_ && server.resolving == 0);
    const std::string& host = server.ipv4.empty() && settled ? server.other : server.ipv4;
    if (host.empty()) continue;
    hosts.push_back({name, host});
    server.reported = true;
  }
  return hosts;
}

bool SearchProgress::complete() const {
  if (!allForNow_) return false;
  for (const auto& [name, server] : servers_) {
    // A server whose lookups all ended without an address does not hold up the end.
    if (!server.reported && (server.resolving > 0 || !server.other.empty())) return false;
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
