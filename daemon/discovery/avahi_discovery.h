// Discovery through avahi-daemon, over the Avahi client library on the
// daemon's event loop. The daemon runs on without avahi-daemon: it then
// announces itself, and watches for others, as soon as avahi-daemon appears,
// and again after a restart.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "discovery/asio_avahi_poll.h"
#include "discovery/avahi_search.h"
#include "discovery/avahi_watch.h"
#include "discovery/discovery.h"
#include "logger.h"

namespace lumaportd {

// What a search answers while avahi-daemon cannot be reached.
constexpr const char* kAvahiNotRunning =
    "searching for servers needs avahi-daemon, which is not running";

class AvahiDiscovery : public Discovery {
 public:
  struct Timing {
    // How long a search waits for answers at most.
    std::chrono::milliseconds search{2000};
    // How soon to reach out again after losing avahi-daemon or the system
    // bus; a client that has reached the bus waits for avahi-daemon itself.
    std::chrono::milliseconds reconnect{2000};
  };

  // Announces under `instanceName`, normally the machine's host name.
  AvahiDiscovery(boost::asio::io_context& io, Logger& logger, std::string instanceName,
                 Timing timing);
  AvahiDiscovery(boost::asio::io_context& io, Logger& logger);
  // Withdraws the announcement and ends every search without calling onDone.
  ~AvahiDiscovery() override;

  void announce(unsigned short port) override;
  void withdraw() override;
  void browse(FoundHandler onFound, DoneHandler onDone) override;
  WatchId watch(FoundHandler onAnnounced) override;
  void unwatch(WatchId watch) override;

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* discovery);
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* discovery);
  // Makes the client unless there is one; false when the system bus is away.
  bool connect();
  void reconnectLater();
  void clientState(AvahiClient* client, AvahiClientState state);
  // Logs once per absence that avahi-daemon cannot be reached, and why.
  void lost(const std::string& why);
  void publish(AvahiClient* client);
  void renameAfterCollision();
  void endSearches(const std::string& error);
  // Watches through `client` when a watch is wanted and none runs.
  void startWatch(AvahiClient* client);
  // Tells the watches from `oldest` to `newest` that still run of `server`.
  void tell(const FoundServer& server, WatchId oldest, WatchId newest);
  // Whether the client is wanted while avahi-daemon is away.
  bool wanted() const { return port_ != 0 || !watchers_.empty(); }
  void dropGroup();
  void freeClient();

  boost::asio::io_context& io_;
  Logger& logger_;
  std::string name_;
  Timing timing_;
  AsioAvahiPoll poll_;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  boost::asio::steady_timer retry_;
  std::list<std::shared_ptr<AvahiSearch>> searches_;
  std::map<WatchId, FoundHandler> watchers_;  // empty while nothing is watched
  WatchId lastWatch_ = 0;
  // One browse for every watch, running while there is any.
  std::unique_ptr<AvahiWatch> watch_;
  unsigned short port_ = 0;  // 0 while nothing is to be announced
  bool failed_ = false;      // the client lost the bus and waits to be freed
  bool absenceLogged_ = false;
};

}  // namespace lumaportd
