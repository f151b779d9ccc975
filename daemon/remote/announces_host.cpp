/*
 * Compares a typed host with each name and address that a server's announcement gave.
 */
#include "remote/announces_host.h"

#include <algorithm>

#include "remote/same_host.h"

namespace lumaportd {

bool announcesHost(const FoundServer& server, const std::string& host) {
  // An empty host matches nothing, even if a field of the announcement is empty too.
  if (host.empty()) return false;
  if (sameHost(host, server.host) || sameHost(host, server.name) ||
      sameHost(host, server.name + ".local")) {
    return true;
  }
  return std::any_of(server.addresses.begin(), server.addresses.end(),
                     [&](const std::string& address) { return sameHost(host, address); });
}

}  // namespace lumaportd
