#include "daemon.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "control/peer_credentials.h"
#include "control/socket_file.h"
#include "devices/netlink_uevent_source.h"
#include "devices/sysfs_device_source.h"
#include "discovery/avahi_discovery.h"

namespace lumaportd {

namespace {

// Hashing a password takes a core for about a tenth of a second; two workers
// keep a burst of shares short without taking the machine.
constexpr std::size_t kHashingThreads = 2;
constexpr std::size_t kMaxPendingHashes = 32;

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

// Beside the control socket: under /run, emptied by a reboot as the kernel's
// drivers are, and apart for every daemon that has a socket of its own.
std::string kernelRecordPath(const Options& options) {
  return (std::filesystem::path(options.socketPath).parent_path() / "kernel_record").string();
}

// The format of the sessions' state that this process reads. A test may
// make it differ from what the previous process wrote, as a new version
// whose format changed would.
std::uint32_t sessionFormat() {
  const char* test = std::getenv("LUMAPORT_SESSION_FORMAT_TEST");
  const bool bumped = test != nullptr && std::string(test) == "bump";
  return SessionMemory::kFormat + (bumped ? 1 : 0);
}

// The gate's limits for the descriptors this process may open.
GateLimits gateLimits() {
  constexpr rlim_t kUnlimited = 1 << 20;  // taken for RLIM_INFINITY
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t descriptors = files.rlim_cur == RLIM_INFINITY ? kUnlimited : files.rlim_cur;
  return GateLimits::forDescriptors(static_cast<std::size_t>(descriptors));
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
               const DiscoveryFactory& discovery, Kernel kernel)
    : logger_(logger),
      sysfsRoot_(options.sysfsRoot),
      listenAddress_(options.listenAddress),
      listenPort_(options.listenPort),
      usbipAddress_(options.usbipAddress),
      usbipPort_(options.usbipPort),
      kernel_(std::move(kernel)),
      record_(kernelRecordPath(options), logger),
      kept_(keptSessions(ServiceManager::takeBack(), sessionFormat(), logger)),
      exporter_(*kernel_.exporter, record_),
      importer_(*kernel_.importer, record_),
      vhciDisks_(options.sysfsRoot),
      loadModules_(options.sysfsRoot == "/sys"),
      hostKey_(HostKey::loadOrCreate(stateDirectory(options) + "/host_key")),
      knownServers_(stateDirectory(options) + "/known_servers"),
      gate_(gateLimits(), logger),
      signals_(io_),
      kernelDevices_(std::make_unique<SysfsDeviceSource>(options.sysfsRoot)),
      devices_(*kernelDevices_),
      uevents_(uevents(io_, logger)),
      workers_(io_, kHashingThreads, kMaxPendingHashes),
      discovery_(discovery(io_, logger)),
      announcedPort_(portToAnnounce(options)),
      listeners_(io_, gate_),
      shares_(devices_, listeners_, workers_,
              [this](const brannic::Device& device, const std::string& error) {
                dispatcher_.passwordHashed(device, error, server_);
              }),
      explore_(listeners_, hostKey_, shares_, logger),
      store_(options.stateFile, logger),
      writer_(io_, options.stateFile),
      dispatcher_({io_, devices_, shares_, remotes_, store_, writer_, logger, *this, *discovery_,
                   sharing_, remote_, pilot_}),
      server_(io_, logger,
              {options.socketPath, 4 << 20,
               [own = ::geteuid()](uid_t peer) { return isAdmittedPeer(peer, own); }, &spare_},
              [this](ClientId client, const wire::Message& request, EventSink& sink) {
                dispatcher_.handle(client, request, sink);
              }),
      pilot_({devices_, shares_, server_, logger, options.rulesDir, ::geteuid()}),
      hotplug_({devices_, shares_, server_, logger, [this] { dispatcher_.persist(); },
                [this](const LocalDevice& device) { pilot_.plugged(device); },
                [this](const std::string& devname) { pilot_.unplugged(devname); }}),
      sharing_({io_, shares_, exporter_, options.grace, hostKey_, workers_, server_, logger,
                [this] { return dispatcher_.compressionRatio(); },
                [this] { dispatcher_.persist(); }, serviceManager_, options.resume}),
      remote_({io_, remotes_, importer_, vhciDisks_, options.grace, knownServers_, hostKey_,
               listeners_, server_, logger, [this] { dispatcher_.persist(); }, serviceManager_,
               options.resume}),
      connectPilot_({io_, *discovery_, remote_, logger, options.rulesDir, ::geteuid(),
                     knownServers_}),
      usbipDevices_(options.sysfsRoot),
      usbip_({io_, listeners_, shares_, sharing_, usbipDevices_, logger}) {
  shares_.setObserver(&sharing_);
  remote_.setObserver(&connectPilot_);
  remote_.watchForServers(*discovery_);
}

void Daemon::prepareKernel() {
  // A daemon on a tree of examples has no use for the machine's modules.
  if (kernel_.loader && loadModules_) {
    for (const ModuleLoad& load : KernelModules(kernel_.loader).loadAll()) {
      if (load.loaded) {
        logger_.info("kernel module " + load.module + " is loaded");
      } else {
        logger_.warning("kernel module " + load.module + " is not loaded: " + load.reason);
      }
    }
  }
  try {
    record_.load();
  } catch (const std::system_error& error) {
    logger_.error("cannot read " + record_.path() + ": " + error.code().message() +
                  "; what an earlier run left exported or attached stays so");
  }
}

void Daemon::giveBackLeftovers() {
  // Copies: giving a device or port back takes it off the record.
  for (const std::string& busid : std::set<std::string>(record_.exports())) {
    if (sharing_.lends(busid)) continue;
    std::string why;
    if (exporter_.release(busid, why)) {
      logger_.notice("gave " + busid + ", left exported by an earlier run, back to this machine");
    } else {
      logger_.error("cannot give " + busid + " back to this machine: " + why);
    }
  }
  for (int port : std::set<int>(record_.imports())) {
    if (remote_.holdsVirtualPort(port)) continue;
    const bool held = importer_.attached(port);
    importer_.detach(port);
    if (held) {
      logger_.notice("detached the device an earlier run left on virtual port " +
                     std::to_string(port));
    }
  }
}

void Daemon::start() {
  // The record lives beside the socket: its folder is checked before it is read.
  checkSocketFolder(record_.path());
  // Said once here, as an empty device list on its own would not say why.
  if (!SysfsDeviceSource::hasBus(sysfsRoot_)) {
    logger_.warning("no USB bus under " +
                    (std::filesystem::path(sysfsRoot_) / "bus" / "usb").string() +
                    ": sysfs is not mounted there or this machine has no USB host controller; "
                    "no local devices will be listed");
  }
  prepareKernel();
  // Signals are taken before any front-end can connect, so that a stop sent
  // as soon as the socket answers still saves the state.
  signals_.add(SIGTERM);
  signals_.add(SIGINT);
  signals_.add(SIGHUP);
  signals_.add(SIGUSR2);
  waitForSignal();
  // No front-end is connected yet: applying the state tells no one. The
  // sessions the previous process kept are taken over first, before the
  // saved connections are made again, and what none took is given back.
  remote_.keepForTakeOver(takeRole(kept_, "link"));
  dispatcher_.apply(store_.load(), server_);
  sharing_.takeOver(takeRole(kept_, "loan"));
  giveBackLeftovers();
  pilot_.start();
  server_.open();
  connectPilot_.start();
  hotplug_.start(*uevents_);
  const GateLimits& limits = gate_.limits();
  logger_.info("other machines may hold " + std::to_string(limits.connections) +
               " connections to this daemon, " + std::to_string(limits.connectionsPerSource) +
               " per source address");
  if (listenPort_ != 0) {
    try {
      explore_.open(listenAddress_, listenPort_);
      logger_.info("other daemons may explore this one on TCP port " +
                   std::to_string(listenPort_));
    } catch (const std::system_error& error) {
      logger_.error("cannot listen for other daemons on TCP port " + std::to_string(listenPort_) +
                    ": " + error.code().message() + "; they cannot explore this one");
    }
  }
  if (usbipPort_ != 0) {
    const std::string port = std::to_string(usbipPort_);
    try {
      usbip_.open(usbipAddress_, usbipPort_);
      logger_.info("USB/IP clients may list and import open shares on TCP port " + port);
    } catch (const std::system_error& error) {
      logger_.error("cannot listen for USB/IP clients on TCP port " + port + ": " +
                    error.code().message());
    }
  }
  if (announcedPort_ != 0) discovery_->announce(announcedPort_);
  serviceManager_.ready();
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
    if (signal == SIGUSR2 && serviceManager_.keeps()) {
      logger_.notice("handing the sessions over to the next process on SIGUSR2");
      return stop(true);
    }
    logger_.notice(std::string("stopping on ") + (signal == SIGTERM  ? "SIGTERM"
                                                  : signal == SIGINT ? "SIGINT"
                                                                     : "SIGUSR2"));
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
  // Before the state, which may fail to be read: the rules are apart.
  connectPilot_.reload();
  pilot_.reload();
  dispatcher_.reload(server_);
}

void Daemon::shutdown() { stop(false); }

void Daemon::stop(bool handOver) {
  if (stopped_) return;
  stopped_ = true;
  // Never save a share whose password hash is still being made, nor over
  // a write still on its way.
  workers_.finishAll();
  writer_.flush();
  // The save must not fail for a process at its limit of descriptors.
  spare_.release();
  try {
    store_.save(dispatcher_.state());
  } catch (const StateError& error) {
    logger_.error(error.what());
  }
  discovery_->withdraw();
  explore_.close();
  usbip_.close();
  if (handOver) {
    sharing_.handOver();
  } else {
    sharing_.stop();
  }
  connectPilot_.stop();
  if (handOver) {
    remote_.handOver();
  } else {
    remote_.stop();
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
