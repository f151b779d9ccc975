// The daemon assembled: its parts wired together on one io_context, started
// and stopped as a whole. Tests run it in-process; main runs it for real.
#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "control_server.h"
#include "device_source.h"
#include "lifecycle.h"
#include "logger.h"
#include "options.h"
#include "remote_manager.h"
#include "request_dispatcher.h"
#include "share_manager.h"
#include "state_store.h"
#include "tcp_listener_factory.h"

namespace lumaportd {

class Daemon : private Lifecycle {
 public:
  Daemon(const Options& options, Logger& logger);

  // Loads the state and opens the control socket. Throws StartError (or
  // StateError) with the text to show.
  void start();
  // Runs the event loop until a stop request or SIGTERM/SIGINT.
  void run();

  boost::asio::io_context& io() { return io_; }

 private:
  void shutdown() override;

  Logger& logger_;
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::unique_ptr<DeviceSource> devices_;
  TcpListenerFactory listeners_;
  ShareManager shares_;
  RemoteManager remotes_;
  StateStore store_;
  RequestDispatcher dispatcher_;
  ControlServer server_;
  bool stopped_ = false;
};

}  // namespace lumaportd
