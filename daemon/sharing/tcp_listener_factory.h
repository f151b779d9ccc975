// Real TCP listeners on the daemon's io_context: IPv6 any with dual stack,
// or IPv4 any where the machine has no IPv6. Until the peer protocol exists,
// incoming connections are accepted and closed at once.
#pragma once

#include <boost/asio/io_context.hpp>

#include "logger.h"
#include "sharing/port_listener.h"

namespace lumaportd {

class TcpListenerFactory : public ListenerFactory {
 public:
  TcpListenerFactory(boost::asio::io_context& io, Logger& logger);

  std::unique_ptr<PortListener> listen(unsigned short port) override;

 private:
  boost::asio::io_context& io_;
  Logger& logger_;
};

}  // namespace lumaportd
