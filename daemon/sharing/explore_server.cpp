/*
 * Answers one request per connection on the explore port with the shares that clients can reach
 * here. The listener hands each new socket to accepted(), which wraps it in a channel and runs the
 * server's side of the handshake; only when that succeeds does answer() read a request and reply.
 * The callbacks that capture a channel keep it alive, so the server itself holds no list of
 * connections.
 */
#include "sharing/explore_server.h"

#include "peer/peer_protocol.h"

namespace lumaportd {

// Splits the kernel's name at its first dash. Without a dash, substr takes the whole name, so "3"
// becomes hub "usb3" with an empty port. The vendor, product and serial keep their PeerShare
// defaults when `plugged` is empty.
PeerShare describeShare(const brannic::Device& device, const std::optional<LocalDevice>& plugged) {
  PeerShare share;
  const std::string devname = device.kernel_devname();
  const std::size_t dash = devname.find('-');
  share.hub = "usb" + devname.substr(0, dash);
  share.port = dash == std::string::npos ? "" : "port" + devname.substr(dash + 1);
  share.tcpPort = device.port();
  share.name = device.devicename();
  share.nick = device.devicenick();
  share.auth = device.authorization();
  share.enc = device.encryption();
  share.comp = device.compression();
  share.sharedWith = device.sharedWith();
  if (plugged) {
    share.vendorId = plugged->info.vendor_id;
    share.productId = plugged->info.product_id;
    share.serial = plugged->info.serial;
  }
  return share;
}

ExploreServer::ExploreServer(ListenerFactory& listeners, const HostKey& hostKey,
                             ShareManager& shares, Logger& logger)
    : listeners_(listeners), hostKey_(hostKey), shares_(shares), logger_(logger) {}

void ExploreServer::open(const std::string& address, unsigned short port) {
  listener_ = listeners_.listen(
      address, port, [this](boost::asio::ip::tcp::socket peer, ConnectionGate::Ticket ticket) {
        accepted(std::move(peer), std::move(ticket));
      });
}

// Drops only the listener. Channels already accepted live on in their own callbacks, which still
// use this server.
void ExploreServer::close() { listener_.reset(); }

void ExploreServer::accepted(boost::asio::ip::tcp::socket peer, ConnectionGate::Ticket ticket) {
  // Read before the socket is moved into the channel.
  const std::string address = peerAddress(peer);
  auto channel = PeerChannel::create(std::move(peer), address);
  channel->admit(std::move(ticket));
  channel->handshakeAsServer(hostKey_, [this, channel](const auto& error) {
    if (error) {
      logger_.info({"failed handshake", channel->peer()}, "explore port: " + error->text);
      return channel->close();
    }
    answer(channel);
  });
}

void ExploreServer::answer(std::shared_ptr<PeerChannel> channel) {
  channel->logFaultsTo(logger_);
  channel->receive([this, channel](const auto& error, const PeerMessage& request) {
    if (error) {
      logger_.info({"failed request", channel->peer()}, "explore port: " + error->text);
      return channel->close();
    }
    std::vector<PeerMessage> replies;
    if (messageType(request) == peer::type::kList) {
      std::vector<PeerShare> listed;
      for (const brannic::Device& device : shares_.shares()) {
        // A reverse share is reached only by the host it dials.
        if (device.reverse_host().empty()) {
          listed.push_back(describeShare(device, shares_.plugged(device.kernel_devname())));
        }
      }
      replies = sharesMessages(listed);
      logger_.info({"shares listed", channel->peer()},
                   "listed " + std::to_string(listed.size()) + " shares for " + channel->peer());
    } else {
      replies = {errorMessage({peer::code::kProtocol, "the explore port only lists shares", ""})};
    }
    // Everything but the last message goes out with send(), and sendLast() takes the final one.
    // There must be at least one reply, because back() is taken even when no share was listed.
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) channel->send(replies[i]);
    channel->sendLast(replies.back());
  });
}

}  // namespace lumaportd
