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
#include "lifecycle.h"
#include "logger.h"
#include "options.h"
#include "remote/remote_manager.h"
#include "sharing/share_manager.h"
#include "sharing/tcp_listener_factory.h"
#include "state/state_store.h"
#include "state/state_writer.h"
#include "work/worker_pool.h"

namespace lumaportd {

class Daemon : private Lifecycle {
 public:
  using UeventSourceFactory =
      std::function<std::unique_ptr<UeventSource>(boost::asio::io_context&, Logger&)>;

  // The kernel's uevents over netlink.
  static std::unique_ptr<UeventSource> kernelUevents(boost::asio::io_context& io,
                                                     Logger& logger);

  Daemon(const Options& options, Logger& logger,
         const UeventSourceFactory& uevents = kernelUevents);

  // Loads the state, restores the shares, opens the control socket and
  // follows hotplug. Throws StartError (or StateError) with the text to show.
  void start();
  // Runs the event loop until a stop request or SIGTERM/SIGINT; SIGHUP
  // reloads the state file.
  void run();
  // Saves the state, closes every listener and the control socket, and ends
  // the event loop. Call it on the loop's thread.
  void shutdown() override;
  void reload() override;

  boost::asio::io_context& io() { return io_; }

 private:
  void waitForSignal();

  Logger& logger_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::unique_ptr<DeviceSource> kernelDevices_;
  DeviceTable devices_;
  std::unique_ptr<UeventSource> uevents_;
  WorkerPool workers_;
  TcpListenerFactory listeners_;
  ShareManager shares_;
  RemoteManager remotes_;
  StateStore store_;
  StateWriter writer_;
  RequestDispatcher dispatcher_;
  ControlServer server_;
  HotplugMonitor hotplug_;
  bool stopped_ = false;
};

}  // namespace lumaportd
