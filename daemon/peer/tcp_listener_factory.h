// Real TCP listeners on the daemon's io_context: IPv6 any with dual stack,
// or IPv4 any where the machine has no IPv6, or the one address asked for.
// Every connection they accept goes through the gate before it is handed on.
#pragma once

#include <boost/asio/io_context.hpp>

#include "peer/connection_gate.h"
#include "peer/port_listener.h"

namespace lumaportd {

class TcpListenerFactory : public ListenerFactory {
 public:
  // `gate` must outlive the listeners and their connections.
  TcpListenerFactory(boost::asio::io_context& io, ConnectionGate& gate);

  std::unique_ptr<PortListener> listen(const std::string& address, unsigned short port,
                                       Accepted accepted) override;

 private:
  boost::asio::io_context& io_;
  ConnectionGate& gate_;
};

}  // namespace lumaportd
