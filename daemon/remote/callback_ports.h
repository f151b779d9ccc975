// The callback ports: listens on each for servers that dial in, completes
// the key exchange (a key that differs from the one pinned for the caller's
// address is refused) and reads the share the server offers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "logger.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "peer/peer_messages.h"
#include "peer/port_listener.h"

namespace lumaportd {

class CallbackPorts {
 public:
  // The server at `host`, showing `key`, offered `share` (its TCP port the
  // callback port it reached) on `channel`.
  using Offered = std::function<void(const std::string& host, const PublicKey& key,
                                     const PeerShare& share, std::shared_ptr<PeerChannel> channel)>;

  CallbackPorts(ListenerFactory& listeners, KnownServers& known, Logger& logger, Offered offered);

  // Listens on `port`, unless it does already.
  void listen(unsigned short port);
  void forget(unsigned short port) { listening_.erase(port); }
  void clear() { listening_.clear(); }

 private:
  void calledBack(unsigned short port, boost::asio::ip::tcp::socket peer,
                  ConnectionGate::Ticket ticket);

  ListenerFactory& listeners_;
  KnownServers& known_;
  Logger& logger_;
  Offered offered_;
  std::map<unsigned short, std::unique_ptr<PortListener>> listening_;
};

}  // namespace lumaportd
