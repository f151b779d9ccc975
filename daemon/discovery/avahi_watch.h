// A browse through Avahi that runs until it is dropped: every server that
// announces itself is resolved and reported once each time it appears, at the
// first address found for it and with every address its announcement gave
// (the report waits for the lookups that the announcement started).
#pragma once

#include <avahi-client/lookup.h>

#include <map>
#include <string>
#include <vector>

#include "discovery/discovery.h"

namespace lumaportd {

class AvahiWatch {
 public:
  explicit AvahiWatch(Discovery::FoundHandler onAnnounced);
  // Frees what Avahi holds for the watch; the client must still exist.
  ~AvahiWatch();
  AvahiWatch(const AvahiWatch&) = delete;
  AvahiWatch& operator=(const AvahiWatch&) = delete;

  // Starts browsing through `client`, which must be running. False, with
  // the reason in `error`, when Avahi refuses.
  bool start(AvahiClient* client, std::string& error);
  // The servers reported and still announced.
  std::vector<FoundServer> present() const;

 private:
  // How often a server's service is seen now (on each interface and
  // protocol), where it was found, and whether it was reported since it
  // appeared.
  struct Server {
    std::string name;
    int sightings = 0;
    FoundServer found;
    bool reported = false;
  };

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* watch);
  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags flags, void* watch);
  void appeared(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                const char* domain);
  void disappeared(const char* name, const char* domain);
  void resolved(AvahiServiceResolver* resolver, const std::string& host, unsigned short port);
  // Whether a lookup for the server `key` (name.domain) is on its way.
  bool resolving(const std::string& key) const;

  Discovery::FoundHandler onAnnounced_;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<std::string, Server> servers_;                   // by name.domain
  std::map<AvahiServiceResolver*, std::string> resolving_;  // resolver -> server
};

}  // namespace lumaportd
