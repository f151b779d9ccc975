// The importing side of USB/IP on the event loop: asks a server for the
// devices it exports, and imports one, each over a connection of its own
// that must finish within a deadline.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "usbip/usbip_messages.h"

namespace lumaportd {

class UsbipClient {
 public:
  // Nothing and the devices, or the reason.
  using Listed = std::function<void(const std::optional<std::string>& error,
                                    const std::vector<UsbipDevice>& devices)>;
  // Nothing, the connected socket (the caller owns it) and the device; or
  // the reason, with socket -1.
  using Imported = std::function<void(const std::optional<std::string>& error, int socket,
                                      const UsbipDevice& device)>;

  explicit UsbipClient(boost::asio::io_context& io) : io_(io) {}

  void list(const std::string& host, unsigned short port, Listed done);
  void import(const std::string& host, unsigned short port, const std::string& busid,
              Imported done);

 private:
  struct Exchange;

  boost::asio::io_context& io_;
};

}  // namespace lumaportd
