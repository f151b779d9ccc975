/*
 * Turns Avahi's browse events into one announcement per server. A new sighting raises the server's
 * count and starts a resolver; the resolver's answer may add an address, and the answer that
 * leaves no lookup pending for that name.domain calls the handler. servers_ and resolving_ are
 * tied together only by that key, so a lookup can outlive the server it was started for. start()
 * gives the client that the resolvers are made from.
 */
#include "discovery/avahi_watch.h"

#include <avahi-common/error.h>

#include <algorithm>
#include <utility>

#include "discovery/avahi_resolved_host.h"

namespace lumaportd {

AvahiWatch::AvahiWatch(Discovery::FoundHandler onAnnounced)
    : onAnnounced_(std::move(onAnnounced)) {}

AvahiWatch::~AvahiWatch() {
  // The resolvers and the browser carry `this` as their callback argument, so none may remain once
  // the watch is gone.
  for (const auto& entry : resolving_) avahi_service_resolver_free(entry.first);
  if (browser_ != nullptr) avahi_service_browser_free(browser_);
}

bool AvahiWatch::start(AvahiClient* client, std::string& error) {
  client_ = client;
  browser_ =
      avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kDiscoveryServiceType,
                                nullptr, static_cast<AvahiLookupFlags>(0), onBrowse, this);
  if (browser_ == nullptr) error = avahi_strerror(avahi_client_errno(client));
  return browser_ != nullptr;
}

std::vector<FoundServer> AvahiWatch::present() const {
  std::vector<FoundServer> present;
  for (const auto& entry : servers_) {
    if (entry.second.reported) present.push_back(entry.second.found);
  }
  return present;
}

void AvahiWatch::onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char*,
                          const char* domain, AvahiLookupResultFlags flags, void* watch) {
  auto& self = *static_cast<AvahiWatch*>(watch);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // This daemon's own announcement is no server to find.
      if (!(flags & AVAHI_LOOKUP_RESULT_OUR_OWN)) self.appeared(interface, protocol, name, domain);
      break;
    case AVAHI_BROWSER_REMOVE:
      self.disappeared(name, domain);
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_FAILURE:
      // A failure comes with the client's own, which drops the watch.
      break;
  }
}

void AvahiWatch::appeared(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                          const char* domain) {
  const std::string key = std::string(name) + "." + domain;
  Server& server = servers_[key];
  server.name = name;
  // Counted even for a server already reported, because disappeared() takes one off per removal:
  // seen on two interfaces over both IPv4 and IPv6, a server stands at 4 and is forgotten at the
  // fourth removal.
  ++server.sightings;
  if (server.reported) return;
  // The protocol is passed twice, for the query and for the kind of address wanted, so a sighting
  // over IPv6 asks for an IPv6 address.
  AvahiServiceResolver* resolver =
      avahi_service_resolver_new(client_, interface, protocol, name, kDiscoveryServiceType, domain,
                                 protocol, static_cast<AvahiLookupFlags>(0), onResolve, this);
  if (resolver != nullptr) resolving_.emplace(resolver, key);
}

void AvahiWatch::disappeared(const char* name, const char* domain) {
  auto server = servers_.find(std::string(name) + "." + domain);
  if (server == servers_.end()) return;
  // Gone from every interface: its next announcement is news again.
  if (--server->second.sightings <= 0) servers_.erase(server);
}

void AvahiWatch::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char*, const char*, const char*,
                           const char*, const AvahiAddress* address, uint16_t port,
                           AvahiStringList*, AvahiLookupResultFlags, void* watch) {
  const std::string host = resolvedHost(event, interface, address);
  static_cast<AvahiWatch*>(watch)->resolved(resolver, host, port);
}

void AvahiWatch::resolved(AvahiServiceResolver* resolver, const std::string& host,
                          unsigned short port) {
  auto found = resolving_.find(resolver);
  if (found == resolving_.end()) return;
  // Copied, as erasing the map entry destroys the string. The entry must go before resolving(key)
  // is asked below, or this finished lookup would count as still pending and the report would
  // never come.
  const std::string key = found->second;
  resolving_.erase(found);
  avahi_service_resolver_free(resolver);
  auto entry = servers_.find(key);
  // The server may have disappeared while its lookup ran; the late answer is then dropped.
  if (entry == servers_.end() || entry->second.reported) return;
  Server& server = entry->second;
  std::vector<std::string>& addresses = server.found.addresses;
  // An empty or repeated host adds nothing, yet its lookup has ended: if the first of two brings
  // no host and the second brings one, the second reports the server with a single address.
  if (!host.empty() && std::find(addresses.begin(), addresses.end(), host) == addresses.end()) {
    // The port is taken with the first address, the same one that becomes `host`.
    if (addresses.empty()) server.found.port = port;
    addresses.push_back(host);
  }
  // Reported once with each address its announcement gave: one that a
  // client knows the server by may come last.
  if (addresses.empty() || resolving(key)) return;
  // Set before the handler runs, so that present() called from within it already lists this
  // server.
  server.reported = true;
  server.found.host = addresses.front();
  server.found.name = server.name;
  onAnnounced_(server.found);
}

bool AvahiWatch::resolving(const std::string& key) const {
  return std::any_of(resolving_.begin(), resolving_.end(),
                     [&](const auto& entry) { return entry.second == key; });
}

}  // namespace lumaportd
