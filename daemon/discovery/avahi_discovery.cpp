#include "discovery/avahi_discovery.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <lumaport/version.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <climits>
#include <utility>
#include <vector>

namespace lumaportd {

namespace {

std::string machineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "lumaport";
  return name;
}

// Whether avahi-daemon answers: it has a server state, whatever it is.
bool reachable(AvahiClient* client) {
  const AvahiClientState state = avahi_client_get_state(client);
  return state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_RUNNING ||
         state == AVAHI_CLIENT_S_COLLISION;
}

}  // namespace

AvahiDiscovery::AvahiDiscovery(boost::asio::io_context& io, Logger& logger,
                               std::string instanceName, Timing timing)
    : io_(io),
      logger_(logger),
      name_(std::move(instanceName)),
      timing_(timing),
      poll_(io),
      retry_(io) {}

AvahiDiscovery::AvahiDiscovery(boost::asio::io_context& io, Logger& logger)
    : AvahiDiscovery(io, logger, machineName(), Timing{}) {}

AvahiDiscovery::~AvahiDiscovery() {
  searches_.clear();
  watch_.reset();
  freeClient();
}

void AvahiDiscovery::announce(unsigned short port) {
  port_ = port;
  if (client_ == nullptr) {
    // The client's first state, reported from within its making, publishes.
    if (!connect()) reconnectLater();
    return;
  }
  if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) publish(client_);
}

void AvahiDiscovery::withdraw() {
  port_ = 0;
  if (group_ == nullptr) return;
  avahi_entry_group_free(group_);
  group_ = nullptr;
  logger_.notice("no longer announced on the network");
}

void AvahiDiscovery::browse(FoundHandler onFound, DoneHandler onDone) {
  searches_.remove_if([](const auto& search) { return search->finished(); });
  if (!connect() || !reachable(client_)) {
    boost::asio::post(io_, [onDone = std::move(onDone)] { onDone(kAvahiNotRunning); });
    return;
  }
  auto search = std::make_shared<AvahiSearch>(io_, std::move(onFound), std::move(onDone));
  searches_.push_back(search);
  search->start(client_, timing_.search);
}

Discovery::WatchId AvahiDiscovery::watch(FoundHandler onAnnounced) {
  const WatchId id = ++lastWatch_;
  watchers_.emplace(id, std::move(onAnnounced));
  if (watch_) {
    // The browse runs already: what it reported is told to this watch alone.
    for (const FoundServer& server : watch_->present()) {
      boost::asio::post(io_, [this, id, server] { tell(server, id, id); });
    }
    return id;
  }
  if (client_ == nullptr || failed_) {
    if (!connect()) reconnectLater();
    return id;
  }
  if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) startWatch(client_);
  return id;
}

void AvahiDiscovery::unwatch(WatchId watch) {
  watchers_.erase(watch);
  if (watchers_.empty()) watch_.reset();
}

void AvahiDiscovery::startWatch(AvahiClient* client) {
  if (watchers_.empty() || watch_) return;
  // Reported from the loop: a handler may end its watch, or start another,
  // as it hears. A watch started after the report has it from present().
  watch_ = std::make_unique<AvahiWatch>([this](const FoundServer& server) {
    boost::asio::post(io_, [this, server, newest = lastWatch_] { tell(server, 1, newest); });
  });
  std::string error;
  if (!watch_->start(client, error)) {
    watch_.reset();
    logger_.error("cannot watch for servers that announce themselves: " + error);
  }
}

void AvahiDiscovery::tell(const FoundServer& server, WatchId oldest, WatchId newest) {
  std::vector<WatchId> ids;
  for (auto watcher = watchers_.lower_bound(oldest);
       watcher != watchers_.end() && watcher->first <= newest; ++watcher) {
    ids.push_back(watcher->first);
  }
  for (WatchId id : ids) {
    auto watcher = watchers_.find(id);
    if (watcher == watchers_.end()) continue;
    // A copy: the handler may end its own watch.
    const FoundHandler handler = watcher->second;
    handler(server);
  }
}

bool AvahiDiscovery::connect() {
  if (failed_) freeClient();
  if (client_ != nullptr) return true;
  int error = 0;
  client_ = avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, onClientState, this, &error);
  if (client_ == nullptr) {
    lost(std::string("cannot reach avahi-daemon over the system bus (") + avahi_strerror(error) +
         ")");
  }
  return client_ != nullptr;
}

void AvahiDiscovery::reconnectLater() {
  retry_.expires_after(timing_.reconnect);
  retry_.async_wait([this](const boost::system::error_code& error) {
    if (error || !wanted()) return;
    if (client_ == nullptr || failed_) {
      if (connect()) return;
    }
    reconnectLater();
  });
}

void AvahiDiscovery::onClientState(AvahiClient* client, AvahiClientState state, void* discovery) {
  static_cast<AvahiDiscovery*>(discovery)->clientState(client, state);
}

// `client` rather than client_: the first call comes from within
// avahi_client_new(), before it has returned the client.
void AvahiDiscovery::clientState(AvahiClient* client, AvahiClientState state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (absenceLogged_) logger_.notice("avahi-daemon is running");
      absenceLogged_ = false;
      if (port_ != 0) publish(client);
      startWatch(client);
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The machine's own host name is being (re)registered: the service
      // goes up again once avahi-daemon runs.
      if (group_ != nullptr) avahi_entry_group_reset(group_);
      break;
    case AVAHI_CLIENT_CONNECTING:
      // avahi-daemon is away; the library waits for it to come back, and
      // what this client had made with the old one is of no use any more.
      dropGroup();
      watch_.reset();
      endSearches(kAvahiNotRunning);
      lost("avahi-daemon is not running");
      break;
    case AVAHI_CLIENT_FAILURE:
      // avahi-daemon or the system bus went away. A client cannot be freed
      // within its own callback: a new one is made later, from the loop.
      failed_ = true;
      dropGroup();
      watch_.reset();
      endSearches(kAvahiNotRunning);
      lost(std::string("lost the connection to avahi-daemon (") +
           avahi_strerror(avahi_client_errno(client)) + ")");
      if (wanted()) reconnectLater();
      break;
  }
}

void AvahiDiscovery::lost(const std::string& why) {
  if (absenceLogged_) return;
  absenceLogged_ = true;
  logger_.warning(why + ": other servers cannot be searched for, nor this one found, until " +
                  "avahi-daemon runs");
}

void AvahiDiscovery::publish(AvahiClient* client) {
  if (group_ == nullptr) group_ = avahi_entry_group_new(client, onGroupState, this);
  if (group_ == nullptr) {
    logger_.error("cannot announce the explore port " + std::to_string(port_) + ": " +
                  avahi_strerror(avahi_client_errno(client)));
    return;
  }
  avahi_entry_group_reset(group_);
  int error = avahi_entry_group_add_service(
      group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
      kDiscoveryServiceType, nullptr, nullptr, port_, "version=" LUMAPORT_VERSION, nullptr);
  if (error == AVAHI_ERR_COLLISION) {
    renameAfterCollision();
    publish(client);
    return;
  }
  if (error == AVAHI_OK) error = avahi_entry_group_commit(group_);
  if (error != AVAHI_OK) {
    logger_.error("cannot announce the explore port " + std::to_string(port_) + ": " +
                  avahi_strerror(error));
  }
}

void AvahiDiscovery::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                  void* discovery) {
  auto& self = *static_cast<AvahiDiscovery*>(discovery);
  AvahiClient* client = avahi_entry_group_get_client(group);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      self.logger_.notice("announced the explore port " + std::to_string(self.port_) +
                          " on the network as '" + self.name_ + "'");
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      self.renameAfterCollision();
      self.publish(client);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      self.logger_.error("cannot announce the explore port " + std::to_string(self.port_) + ": " +
                         avahi_strerror(avahi_client_errno(client)));
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
      break;
  }
}

// Another machine announces under the same name: take the next free one.
void AvahiDiscovery::renameAfterCollision() {
  char* next = avahi_alternative_service_name(name_.c_str());
  logger_.notice("the name '" + name_ + "' is taken on the network; announcing as '" + next +
                 "' instead");
  name_ = next;
  avahi_free(next);
}

void AvahiDiscovery::endSearches(const std::string& error) {
  // Copies: ending a search calls out, and may start another.
  const std::vector<std::shared_ptr<AvahiSearch>> running(searches_.begin(), searches_.end());
  for (const auto& search : running) search->finish(error);
}

void AvahiDiscovery::dropGroup() {
  if (group_ != nullptr) avahi_entry_group_free(group_);
  group_ = nullptr;
}

void AvahiDiscovery::freeClient() {
  dropGroup();
  watch_.reset();
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
  failed_ = false;
}

}  // namespace lumaportd
