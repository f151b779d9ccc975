/*
 * Turns Avahi's callbacks for one service type into calls on a listener. After start(), the
 * browser reports services through onBrowse; resolve() then opens a resolver for a chosen one,
 * whose single answer arrives in onResolve. Both callbacks get the object back through their
 * userdata pointer, so it must stay in place until stop() has freed them.
 */
#include "discovery/avahi_browse.h"

#include <avahi-common/error.h>

#include <algorithm>

#include "discovery/avahi_resolved_host.h"
#include "discovery/discovery.h"

namespace lumaportd {

bool AvahiBrowse::start(AvahiClient* client, std::string& error) {
  client_ = client;
  browser_ =
      avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kDiscoveryServiceType,
                                nullptr, static_cast<AvahiLookupFlags>(0), onBrowse, this);
  if (browser_ == nullptr) error = avahi_strerror(avahi_client_errno(client));
  return browser_ != nullptr;
}

bool AvahiBrowse::resolve(AvahiIfIndex interface, AvahiProtocol protocol,
                          const std::string& name, const std::string& domain,
                          const std::string& server) {
  AvahiServiceResolver* resolver = avahi_service_resolver_new(
      client_, interface, protocol, name.c_str(), kDiscoveryServiceType, domain.c_str(), protocol,
      static_cast<AvahiLookupFlags>(0), onResolve, this);
  if (resolver == nullptr) return false;
  // Keyed by resolver, so one server can have several lookups open, say on two interfaces;
  // resolving() stays true until the last of them has answered.
  resolving_.emplace(resolver, server);
  return true;
}

bool AvahiBrowse::resolving(const std::string& server) const {
  return std::any_of(resolving_.begin(), resolving_.end(),
                     [&](const auto& entry) { return entry.second == server; });
}

// Must run while the client still exists, since freeing a client frees its browsers and resolvers
// too. A second call finds nothing left to free.
void AvahiBrowse::stop() {
  for (const auto& entry : resolving_) avahi_service_resolver_free(entry.first);
  resolving_.clear();
  if (browser_ != nullptr) avahi_service_browser_free(browser_);
  browser_ = nullptr;
}

void AvahiBrowse::onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char*,
                           const char* domain, AvahiLookupResultFlags flags, void* browse) {
  auto& self = *static_cast<AvahiBrowse*>(browse);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // This daemon's own announcement is no server to find.
      if (!(flags & AVAHI_LOOKUP_RESULT_OUR_OWN)) {
        self.listener_.appeared(interface, protocol, name, domain);
      }
      break;
    case AVAHI_BROWSER_REMOVE:
      // Removals are not filtered by the own-service flag, so the listener can hear of a name that
      // was never reported to it as appeared.
      self.listener_.disappeared(name, domain);
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      self.listener_.allForNow();
      break;
    case AVAHI_BROWSER_FAILURE:
      self.listener_.failed(avahi_strerror(avahi_client_errno(self.client_)));
      break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

void AvahiBrowse::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                            AvahiResolverEvent event, const char*, const char*, const char*,
                            const char*, const AvahiAddress* address, uint16_t port,
                            AvahiStringList*, AvahiLookupResultFlags, void* browse) {
  auto& self = *static_cast<AvahiBrowse*>(browse);
  auto found = self.resolving_.find(resolver);
  if (found == self.resolving_.end()) return;
  // Copied because the erase below destroys the entry. Erasing and freeing come before the
  // listener is told, so resolving() no longer counts this lookup and a stop() from there cannot
  // free the resolver twice.
  const std::string server = found->second;
  self.resolving_.erase(found);
  avahi_service_resolver_free(resolver);
  self.listener_.resolved(server, resolvedHost(event, interface, address), port);
}

}  // namespace lumaportd
