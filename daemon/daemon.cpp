#include "daemon.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>

#include "control/peer_credentials.h"
#include "devices/netlink_uevent_source.h"
#include "devices/sysfs_device_source.h"
#include "discovery/avahi_discovery.h"

namespace lumaportd {

namespace {

// The port to announce: none when exploring is off, or when the listener is
// bound to loopback, where no other machine could reach it.
unsigned short portToAnnounce(const Options& options) {
  in_addr v4;
  in6_addr v6;
  const std::string& address = options.listenAddress;
  const bool loopback =
      address == "localhost" ||
      (::inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) ||
      (::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
  return loopback ? 0 : options.listenPort;
}

}  // namespace

std::unique_ptr<Discovery> Daemon::avahiDiscovery(boost::asio::io_context& io, Logger& logger) {
  return std::make_unique<AvahiDiscovery>(io, logger);
}

std::unique_ptr<UeventSource> Daemon::kernelUevents(boost::asio::io_context& io,
                                                    Logger& logger) {
  return std::make_unique<NetlinkUeventSource>(io, logger);
}

Daemon::Daemon(const Options& options, Logger& logger, const UeventSourceFactory& uevents,
               const DiscoveryFactory& discovery)
    : logger_(logger),
      signals_(io_),
      devices_(std::make_unique<SysfsDeviceSource>(options.sysfsRoot)),
      uevents_(uevents(io_, logger)),
      discovery_(discovery(io_, logger)),
      announcedPort_(portToAnnounce(options)),
      listeners_(io_, logger),
      shares_(*devices_, listeners_),
      store_(options.stateFile, logger),
      dispatcher_({*devices_, shares_, remotes_, store_, logger, *this, *discovery_}),
      server_(io_, logger,
              {options.socketPath, 4 << 20,
               [own = ::geteuid()](uid_t peer) { return isAdmittedPeer(peer, own); }},
              [this](ClientId client, const wire::Message& request, EventSink& sink) {
                dispatcher_.handle(client, request, sink);
              }),
      hotplug_({*devices_, shares_, server_, logger, [this] { dispatcher_.persist(); }}) {}

void Daemon::start() {
  // No front-end is connected yet: applying the state tells no one.
  dispatcher_.apply(store_.load(), server_);
  server_.open();
  hotplug_.start(*uevents_);
  if (announcedPort_ != 0) discovery_->announce(announcedPort_);
  signals_.add(SIGTERM);
  signals_.add(SIGINT);
  signals_.add(SIGHUP);
  waitForSignal();
}

void Daemon::waitForSignal() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;
    if (signal == SIGHUP) {
      logger_.notice("reloading on SIGHUP");
      try {
        dispatcher_.reload(server_);
      } catch (const StateError& error) {
        logger_.error(std::string("cannot reload: ") + error.what());
      }
      waitForSignal();
      return;
    }
    logger_.notice(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    shutdown();
  });
}

void Daemon::run() { io_.run(); }

void Daemon::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  try {
    store_.save(dispatcher_.state());
  } catch (const StateError& error) {
    logger_.error(error.what());
  }
  discovery_->withdraw();
  shares_.unshareAll();
  server_.close();
  uevents_->stop();
  boost::system::error_code ignored;
  signals_.cancel(ignored);
  io_.stop();
  logger_.notice("stopped");
}

}  // namespace lumaportd
