/*
 * Runs one search from Avahi's callbacks. Each new service the browser reports gets a resolver,
 * whose answer goes into progress_; settle() then passes on what is ready and checks for the end.
 * Completion, a browser failure and the deadline all meet in finish(), which lets the first of
 * them through.
 */
#include "discovery/avahi_search.h"

#include <avahi-common/error.h>

#include <utility>

#include "discovery/avahi_resolved_host.h"

namespace lumaportd {

AvahiSearch::AvahiSearch(boost::asio::io_context& io, Discovery::FoundHandler onFound,
                         Discovery::DoneHandler onDone)
    : deadline_(io), onFound_(std::move(onFound)), onDone_(std::move(onDone)) {}

AvahiSearch::~AvahiSearch() { release(); }

void AvahiSearch::start(AvahiClient* client, std::chrono::milliseconds limit) {
  client_ = client;
  browser_ =
      avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kDiscoveryServiceType,
                                nullptr, static_cast<AvahiLookupFlags>(0), onBrowse, this);
  std::string error;
  if (browser_ == nullptr) {
    // Told from the loop, as the caller of browse() must not hear of it.
    error = std::string("cannot search for servers: ") + avahi_strerror(avahi_client_errno(client));
    // With no time to wait, the timer below delivers the error at once, through the same finish()
    // as a real deadline.
    limit = std::chrono::milliseconds::zero();
  }
  deadline_.expires_after(limit);
  // A weak pointer, so that a pending deadline does not keep a dropped search alive. For a
  // deadline that simply runs out, `error` is empty.
  deadline_.async_wait([weak = weak_from_this(), error](const boost::system::error_code& ended) {
    auto search = weak.lock();
    if (!ended && search) search->finish(error);
  });
}

void AvahiSearch::finish(const std::string& error) {
  if (finished_) return;
  // Set before anything calls out, so that a handler or a late deadline coming back here does
  // nothing.
  finished_ = true;
  deadline_.cancel();
  release();
  report(progress_.take(true));
  Discovery::DoneHandler done = std::move(onDone_);
  done(error);
}

// Leaves nothing behind to free, as the destructor runs it again after finish().
void AvahiSearch::release() {
  for (const auto& entry : resolving_) avahi_service_resolver_free(entry.first);
  resolving_.clear();
  if (browser_ != nullptr) avahi_service_browser_free(browser_);
  browser_ = nullptr;
}

void AvahiSearch::onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char*,
                           const char* domain, AvahiLookupResultFlags flags, void* search) {
  auto& self = *static_cast<AvahiSearch*>(search);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // This daemon's own announcement is no server to find.
      if (!(flags & AVAHI_LOOKUP_RESULT_OUR_OWN)) self.resolve(interface, protocol, name, domain);
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      self.progress_.allForNow();
      // Needed here too: where no service was seen, no resolver's answer will come to settle the
      // search.
      self.settle();
      break;
    case AVAHI_BROWSER_FAILURE:
      self.finish(std::string("searching for servers failed: ") +
                  avahi_strerror(avahi_client_errno(self.client_)));
      break;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

void AvahiSearch::resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                          const char* domain) {
  // Interface and protocol stay out of the key: "desk" in "local", seen over IPv4 and IPv6, is
  // "desk.local" both times.
  const std::string server = std::string(name) + "." + domain;
  if (!progress_.seen(server)) return;
  names_[server] = name;
  // Each sighting resolves to an address of its own protocol, so that the
  // address found on an interface is one reachable through it.
  AvahiServiceResolver* resolver =
      avahi_service_resolver_new(client_, interface, protocol, name, kDiscoveryServiceType, domain,
                                 protocol, static_cast<AvahiLookupFlags>(0), onResolve, this);
  if (resolver == nullptr) {
    // No callback will come for this sighting, so it is entered now as one that gave no host.
    progress_.resolved(server, "");
    settle();
    return;
  }
  resolving_.emplace(resolver, server);
}

void AvahiSearch::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                            AvahiResolverEvent event, const char*, const char*, const char*,
                            const char*, const AvahiAddress* address, uint16_t port,
                            AvahiStringList*, AvahiLookupResultFlags, void* search) {
  const std::string host = resolvedHost(event, interface, address);
  static_cast<AvahiSearch*>(search)->resolved(resolver, host, port);
}

void AvahiSearch::resolved(AvahiServiceResolver* resolver, const std::string& host,
                           unsigned short port) {
  auto found = resolving_.find(resolver);
  if (found == resolving_.end()) return;
  // A copy, as the erase destroys the entry's string. The entry goes before settle(), whose
  // release() would otherwise free the resolver a second time.
  const std::string server = found->second;
  resolving_.erase(found);
  avahi_service_resolver_free(resolver);
  // A failed lookup must not overwrite the port that another sighting of the same server gave.
  if (!host.empty()) ports_[server] = port;
  progress_.resolved(server, host);
  settle();
}

void AvahiSearch::settle() {
  report(progress_.take());
  if (progress_.complete()) finish("");
}

void AvahiSearch::report(const std::vector<SearchProgress::Found>& found) {
  for (const SearchProgress::Found& server : found) {
    onFound_({server.host, names_[server.server], ports_[server.server]});
  }
}

}  // namespace lumaportd
