// A browse through Avahi that runs until it is dropped: every server that
// announces itself is resolved and reported once each time it appears, at the
// first address found for it and with every address its announcement gave
// (the report waits for the lookups that the announcement started).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "discovery/avahi_browse.h"
#include "discovery/discovery.h"

namespace lumaportd {

class AvahiWatch final : private AvahiBrowse::Listener {
 public:
  // Frees what Avahi holds for the watch as it goes; the client must still
  // exist then.
  explicit AvahiWatch(Discovery::FoundHandler onAnnounced);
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

  void appeared(AvahiIfIndex interface, AvahiProtocol protocol, const std::string& name,
                const std::string& domain) override;
  void disappeared(const std::string& name, const std::string& domain) override;
  void allForNow() override {}
  // A failure comes with the client's own, which drops the watch.
  void failed(const std::string&) override {}
  void resolved(const std::string& key, const std::string& host, unsigned short port) override;

  Discovery::FoundHandler onAnnounced_;
  std::map<std::string, Server> servers_;  // by name.domain
  AvahiBrowse browse_{*this};
};

}  // namespace lumaportd
