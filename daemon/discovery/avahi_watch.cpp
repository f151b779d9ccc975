/*
 * Keeps one entry per name and domain for as long as the service is seen anywhere. Sightings start
 * lookups, the lookups gather addresses in the entry, and the server is reported when none is left
 * running and an address is known. Erasing the entry at the last disappearance lets a returning
 * server be reported anew.
 */
#include "discovery/avahi_watch.h"

#include <algorithm>
#include <utility>

namespace lumaportd {

AvahiWatch::AvahiWatch(Discovery::FoundHandler onAnnounced)
    : onAnnounced_(std::move(onAnnounced)) {}

bool AvahiWatch::start(AvahiClient* client, std::string& error) {
  return browse_.start(client, error);
}

std::vector<FoundServer> AvahiWatch::present() const {
  std::vector<FoundServer> present;
  for (const auto& entry : servers_) {
    if (entry.second.reported) present.push_back(entry.second.found);
  }
  return present;
}

void AvahiWatch::appeared(AvahiIfIndex interface, AvahiProtocol protocol, const std::string& name,
                          const std::string& domain) {
  const std::string key = name + "." + domain;
  Server& server = servers_[key];
  server.name = name;
  // Counted even when already reported, to balance disappeared(): seen over IPv4 and IPv6 makes 2,
  // and losing one leaves 1, so the entry stays.
  ++server.sightings;
  if (server.reported) return;
  browse_.resolve(interface, protocol, name, domain, key);
}

void AvahiWatch::disappeared(const std::string& name, const std::string& domain) {
  auto server = servers_.find(name + "." + domain);
  if (server == servers_.end()) return;
  // Gone from every interface: its next announcement is news again.
  if (--server->second.sightings <= 0) servers_.erase(server);
}

void AvahiWatch::resolved(const std::string& key, const std::string& host, unsigned short port) {
  // disappeared() cancels no lookup, so one may end after its entry has gone; find() avoids
  // creating it again.
  auto entry = servers_.find(key);
  if (entry == servers_.end() || entry->second.reported) return;
  Server& server = entry->second;
  std::vector<std::string>& addresses = server.found.addresses;
  // An empty host adds nothing but can still release the report: if IPv4 resolved first and IPv6
  // then fails, the server goes out with one address.
  if (!host.empty() && std::find(addresses.begin(), addresses.end(), host) == addresses.end()) {
    if (addresses.empty()) server.found.port = port;
    addresses.push_back(host);
  }
  // Reported once with each address its announcement gave: one that a
  // client knows the server by may come last.
  if (addresses.empty() || browse_.resolving(key)) return;
  server.reported = true;
  server.found.host = addresses.front();
  server.found.name = server.name;
  onAnnounced_(server.found);
}

}  // namespace lumaportd
