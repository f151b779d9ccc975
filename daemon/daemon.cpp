#include "daemon.h"

#include <csignal>
#include <unistd.h>

#include "control/peer_credentials.h"
#include "devices/netlink_uevent_source.h"
#include "devices/sysfs_device_source.h"

namespace lumaportd {

namespace {

// Hashing a password takes a core for about a tenth of a second; two workers
// keep a burst of shares short without taking the machine.
constexpr std::size_t kHashingThreads = 2;
constexpr std::size_t kMaxPendingHashes = 32;

}  // namespace

std::unique_ptr<UeventSource> Daemon::kernelUevents(boost::asio::io_context& io,
                                                    Logger& logger) {
  return std::make_unique<NetlinkUeventSource>(io, logger);
}

Daemon::Daemon(const Options& options, Logger& logger, const UeventSourceFactory& uevents)
    : logger_(logger),
      signals_(io_),
      kernelDevices_(std::make_unique<SysfsDeviceSource>(options.sysfsRoot)),
      devices_(*kernelDevices_),
      uevents_(uevents(io_, logger)),
      workers_(io_, kHashingThreads, kMaxPendingHashes),
      listeners_(io_, logger),
      shares_(devices_, listeners_, workers_,
              [this](const brannic::Device& device, const std::string& error) {
                dispatcher_.passwordHashed(device, error, server_);
              }),
      store_(options.stateFile, logger),
      writer_(io_, options.stateFile),
      dispatcher_({devices_, shares_, remotes_, store_, writer_, logger, *this}),
      server_(io_, logger,
              {options.socketPath, 4 << 20,
               [own = ::geteuid()](uid_t peer) { return isAdmittedPeer(peer, own); }},
              [this](ClientId client, const wire::Message& request, EventSink& sink) {
                dispatcher_.handle(client, request, sink);
              }),
      hotplug_({devices_, shares_, server_, logger, [this] { dispatcher_.persist(); }}) {}

void Daemon::start() {
  // No front-end is connected yet: applying the state tells no one.
  dispatcher_.apply(store_.load(), server_);
  server_.open();
  hotplug_.start(*uevents_);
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
        reload();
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

void Daemon::reload() {
  // A password still being hashed is stored (and saved) first, so that the
  // state read back holds its share.
  workers_.finishAll();
  writer_.flush();
  hotplug_.resync();
  dispatcher_.reload(server_);
}

void Daemon::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // Never save a share whose password hash is still being made, nor over
  // a write still on its way.
  workers_.finishAll();
  writer_.flush();
  try {
    store_.save(dispatcher_.state());
  } catch (const StateError& error) {
    logger_.error(error.what());
  }
  shares_.unshareAll();
  server_.close();
  uevents_->stop();
  boost::system::error_code ignored;
  signals_.cancel(ignored);
  io_.stop();
  logger_.notice("stopped");
}

}  // namespace lumaportd
