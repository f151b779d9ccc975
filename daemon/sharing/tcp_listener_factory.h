// Real TCP listeners on the daemon's io_context: IPv6 any with dual stack,
// or IPv4 any where the machine has no IPv6, or the one address asked for.
#pragma once

#include <boost/asio/io_context.hpp>

#include "sharing/port_listener.h"

namespace lumaportd {

class TcpListenerFactory : public ListenerFactory {
 public:
  explicit TcpListenerFactory(boost::asio::io_context& io);

  std::unique_ptr<PortListener> listen(const std::string& address, unsigned short port,
                                       Accepted accepted) override;

 private:
  boost::asio::io_context& io_;
};

}  // namespace lumaportd
