// TCP listeners for the ports peers connect to: shares, explore and the
// client's call-back ports. Abstract so that what uses them can be tested
// without sockets; TcpListenerFactory makes real ones.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "peer/connection_gate.h"

namespace lumaportd {

// Holds a TCP port while it lives; destroying it closes the port.
class PortListener {
 public:
  virtual ~PortListener() = default;
};

class ListenerFactory {
 public:
  // Given each connection accepted and admitted, on the event loop, with the
  // ticket that holds its place until it goes.
  using Accepted =
      std::function<void(boost::asio::ip::tcp::socket peer, ConnectionGate::Ticket ticket)>;

  virtual ~ListenerFactory() = default;
  // Binds and listens on `port` of `address`, every local address when it is
  // empty. Throws std::system_error when the port cannot be had (EADDRINUSE,
  // EACCES, ...) or the address is not one.
  virtual std::unique_ptr<PortListener> listen(const std::string& address, unsigned short port,
                                               Accepted accepted) = 0;
};

}  // namespace lumaportd
