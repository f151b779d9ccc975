#include "daemon.h"

#include <csignal>
#include <unistd.h>

#include "peer_credentials.h"
#include "sysfs_device_source.h"

namespace lumaportd {

Daemon::Daemon(const Options& options, Logger& logger)
    : logger_(logger),
      signals_(io_),
      devices_(std::make_unique<SysfsDeviceSource>(options.sysfsRoot)),
      listeners_(io_, logger),
      shares_(*devices_, listeners_),
      store_(options.stateFile, logger),
      dispatcher_({*devices_, shares_, remotes_, store_, logger, *this}),
      server_(io_, logger,
              {options.socketPath, 4 << 20,
               [own = ::geteuid()](uid_t peer) { return isAdmittedPeer(peer, own); }},
              [this](ClientId client, const wire::Message& request, EventSink& sink) {
                dispatcher_.handle(client, request, sink);
              }) {}

void Daemon::start() {
  dispatcher_.apply(store_.load());
  server_.open();
  signals_.add(SIGTERM);
  signals_.add(SIGINT);
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;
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
  shares_.unshareAll();
  server_.close();
  boost::system::error_code ignored;
  signals_.cancel(ignored);
  io_.stop();
  logger_.notice("stopped");
}

}  // namespace lumaportd
