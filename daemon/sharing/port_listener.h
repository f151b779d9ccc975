// TCP listeners for shared ports. Abstract so that the share manager's rules
// can be tested without sockets; TcpListenerFactory makes real ones.
#pragma once

#include <memory>

namespace lumaportd {

// Holds a TCP port while it lives; destroying it closes the port.
class PortListener {
 public:
  virtual ~PortListener() = default;
};

class ListenerFactory {
 public:
  virtual ~ListenerFactory() = default;
  // Binds and listens on `port` on every local address. Throws
  // std::system_error when the port cannot be had (EADDRINUSE, EACCES, ...).
  virtual std::unique_ptr<PortListener> listen(unsigned short port) = 0;
};

}  // namespace lumaportd
