// The well-known explore port: another daemon that has passed the key
// exchange may ask for the list of this one's shares, and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/port_listener.h"
#include "sharing/share_manager.h"

namespace lumaportd {

class ExploreServer {
 public:
  ExploreServer(ListenerFactory& listeners, const HostKey& hostKey, ShareManager& shares,
                Logger& logger);

  // Listens on `port` of `address` (every address when empty). Throws
  // std::system_error when the port cannot be had.
  void open(const std::string& address, unsigned short port);
  void close();

 private:
  void accepted(boost::asio::ip::tcp::socket peer, ConnectionGate::Ticket ticket);
  void answer(std::shared_ptr<PeerChannel> channel);

  ListenerFactory& listeners_;
  const HostKey& hostKey_;
  ShareManager& shares_;
  Logger& logger_;
  std::unique_ptr<PortListener> listener_;
};

// How a share is described to other daemons: "usb1" and "port1.2" for the
// kernel's 1-1.2, with its options, the client that holds it and, when its
// device is `plugged`, what identifies the device.
PeerShare describeShare(const brannic::Device& device, const std::optional<LocalDevice>& plugged);

}  // namespace lumaportd
