// The USB/IP listener: answers the kernel's own tools, and other USB/IP
// clients, with the shares that need no password nor encryption, and lends an
// imported one through SharingService as it lends to other daemons.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logger.h"
#include "peer/port_listener.h"
#include "sharing/share_manager.h"
#include "sharing/sharing_service.h"
#include "usbip/usbip_device_reader.h"

namespace lumaportd {

class UsbipServer {
 public:
  struct Parts {
    boost::asio::io_context& io;
    ListenerFactory& listeners;
    ShareManager& shares;
    SharingService& sharing;
    const UsbipDeviceReader& devices;
    Logger& logger;
  };

  explicit UsbipServer(Parts parts);

  // Listens on `port` of `address` (every address when empty). Throws
  // std::system_error when the port cannot be had.
  void open(const std::string& address, unsigned short port);
  void close();

 private:
  struct Connection;

  void accepted(boost::asio::ip::tcp::socket peer, ConnectionGate::Ticket ticket);
  // Closes the connection `limit` from now, unless its deadline is cancelled
  // or moved first.
  void closeAfter(const std::shared_ptr<Connection>& connection,
                  std::chrono::steady_clock::duration limit);
  void requested(std::shared_ptr<Connection> connection);
  void list(std::shared_ptr<Connection> connection);
  void import(std::shared_ptr<Connection> connection, const std::string& busid);
  void refuseImport(std::shared_ptr<Connection> connection, const std::string& why);
  // The share of `busid` if USB/IP may have it: no password, no encryption,
  // no reverse host.
  std::optional<brannic::Device> offered(const std::string& busid) const;

  Parts parts_;
  std::unique_ptr<PortListener> listener_;
};

}  // namespace lumaportd
