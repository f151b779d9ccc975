// How daemons find each other on the local network: each announces its
// explore port, and a search reports the host and name of every daemon that
// does; a watch reports each daemon as soon as it announces itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumaportd {

// The service type that daemons announce and search for.
constexpr const char* kDiscoveryServiceType = "_lumaport._tcp";

// A daemon found on the network.
struct FoundServer {
  // A host that the daemon can dial: an IP address literal (an IPv6
  // link-local one with its %interface scope) or a name that resolves.
  std::string host;
  // The name it announces itself with, normally its machine's host name.
  std::string name;
  // The explore port it announces; 0 when not known.
  unsigned short port = 0;
  // Every address a watch found it at as it announced itself, `host` among
  // them (on one interface over IPv4 and IPv6, say); empty from a search.
  std::vector<std::string> addresses = {};
};

class Discovery {
 public:
  using FoundHandler = std::function<void(const FoundServer& server)>;
  // Empty when the search ran to its end, else what kept it from running.
  using DoneHandler = std::function<void(const std::string& error)>;
  // Names a watch, for unwatch().
  using WatchId = std::uint64_t;

  virtual ~Discovery() = default;
  // Announces this daemon's explore port from now on, again whenever the
  // network service comes back after being away; a second call moves it.
  virtual void announce(unsigned short port) = 0;
  // Stops announcing; nothing happens when nothing is announced.
  virtual void withdraw() = 0;
  // Searches the network for a few seconds: `onFound` once per daemon found,
  // then `onDone` once. Both run later on the daemon's event loop, never
  // from within this call. Searches may overlap.
  virtual void browse(FoundHandler onFound, DoneHandler onDone) = 0;
  // From now on until unwatch(), `onAnnounced` gets each daemon that
  // announces itself, those announced already included: once each time it
  // appears, later on the event loop. Watches may overlap: each one gets
  // every daemon, and ending one leaves the others running.
  virtual WatchId watch(FoundHandler onAnnounced) = 0;
  // Ends the watch `watch`; nothing happens when it has ended already.
  virtual void unwatch(WatchId watch) = 0;
};

}  // namespace lumaportd
