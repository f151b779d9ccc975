// The daemon assembled: its parts wired together on one io_context, started
// and stopped as a whole. Tests run it in-process; main runs it for real.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "control/control_server.h"
#include "control/request_dispatcher.h"
#include "devices/device_source.h"
#include "devices/device_table.h"
#include "devices/hotplug_monitor.h"
#include "devices/uevent_source.h"
#include "kernel/kernel.h"
#include "kernel/kernel_record.h"
#include "state/kept_session.h"
#include "state/service_manager.h"
#include "kernel/recorded_usb_export.h"
#include "kernel/recorded_usb_import.h"
#include "kernel/vhci_disks.h"
#include "peer/connection_gate.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "sharing/explore_server.h"
#include "sharing/sharing_service.h"
#include "discovery/discovery.h"
#include "lifecycle.h"
#include "logger.h"
#include "options.h"
#include "remote/connect_pilot.h"
#include "remote/remote_manager.h"
#include "remote/remote_service.h"
#include "rules/share_pilot.h"
#include "sharing/share_manager.h"
#include "peer/tcp_listener_factory.h"
#include "spare_descriptor.h"
#include "state/state_store.h"
#include "state/state_writer.h"
#include "usbip/usbip_device_reader.h"
#include "usbip/usbip_server.h"
#include "work/worker_pool.h"

namespace lumaportd {

class Daemon : private Lifecycle {
 public:
  using UeventSourceFactory =
      std::function<std::unique_ptr<UeventSource>(boost::asio::io_context&, Logger&)>;

  using DiscoveryFactory =
      std::function<std::unique_ptr<Discovery>(boost::asio::io_context&, Logger&)>;

  // The kernel's uevents over netlink.
  static std::unique_ptr<UeventSource> kernelUevents(boost::asio::io_context& io,
                                                     Logger& logger);
  // Discovery through avahi-daemon.
  static std::unique_ptr<Discovery> avahiDiscovery(boost::asio::io_context& io, Logger& logger);

  Daemon(const Options& options, Logger& logger,
         const UeventSourceFactory& uevents = kernelUevents,
         const DiscoveryFactory& discovery = avahiDiscovery, Kernel kernel = usbipKernel());

  // Loads the state, restores the shares, shares what the share rules name,
  // opens the control socket, follows hotplug and announces the explore port on the network unless it is off
  // or only on loopback. Throws StartError (or StateError) with the text to show.
  void start();
  // Runs the event loop until a stop request or SIGTERM/SIGINT; SIGHUP
  // reloads the share rules and the state file.
  void run();
  // Saves the state, closes every listener and the control socket, and ends
  // the event loop. Call it on the loop's thread.
  void shutdown() override;
  void reload() override;

  boost::asio::io_context& io() { return io_; }

 private:
  void waitForSignal();
  // Loads the kernel's modules and reads what an earlier run recorded as
  // exported or attached.
  void prepareKernel();
  // Gives back what the record names and no session took over, and nothing else.
  void giveBackLeftovers();
  // Ends the loop; `handOver` leaves the kept sessions to the next process.
  void stop(bool handOver);

  Logger& logger_;
  const std::string sysfsRoot_;
  const std::string listenAddress_;
  const unsigned short listenPort_;
  const std::string usbipAddress_;
  const unsigned short usbipPort_;
  Kernel kernel_;
  KernelRecord record_;
  ServiceManager serviceManager_;
  // What the previous process kept, until the services take it over.
  std::vector<KeptSession> kept_;
  RecordedUsbExport exporter_;
  RecordedUsbImport importer_;
  VhciDisks vhciDisks_;
  const bool loadModules_;
  HostKey hostKey_;
  KnownServers knownServers_;
  SpareDescriptor spare_;
  // Before the loop: connections that its pending handlers hold give their
  // tickets back when it goes.
  ConnectionGate gate_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::unique_ptr<DeviceSource> kernelDevices_;
  DeviceTable devices_;
  std::unique_ptr<UeventSource> uevents_;
  WorkerPool workers_;
  std::unique_ptr<Discovery> discovery_;
  unsigned short announcedPort_;
  TcpListenerFactory listeners_;
  ShareManager shares_;
  ExploreServer explore_;
  RemoteManager remotes_;
  StateStore store_;
  StateWriter writer_;
  RequestDispatcher dispatcher_;
  ControlServer server_;
  SharePilot pilot_;
  HotplugMonitor hotplug_;
  SharingService sharing_;
  RemoteService remote_;
  ConnectPilot connectPilot_;
  UsbipDeviceReader usbipDevices_;
  UsbipServer usbip_;
  bool stopped_ = false;
};

}  // namespace lumaportd
