// Reaching a server: resolving its name, connecting within a deadline, the
// key exchange with the pin check (and a key that a connect rule requires),
// listing its shares, and asking a server that turns out not to speak the
// peer protocol over plain USB/IP. Used by the links and by explore.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "logger.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "peer/peer_messages.h"
#include "remote/required_key.h"
#include "usbip/usbip_client.h"

namespace lumaportd {

class ServerReach {
 public:
  // How far a reach got when it failed.
  enum class Reached {
    kNothing,        // no connection was made
    kOtherProtocol,  // the server answered the hello, but not with one
    kPeer,           // a peer of this protocol, which failed or was refused
  };

  // `done` gets the fingerprint of the key the server showed, and the
  // channel after a key exchange that passed.
  using Reachable = std::function<void(const std::optional<std::string>& error,
                                       std::shared_ptr<PeerChannel> channel, Reached reached,
                                       const std::string& fingerprint)>;

  // What a server answered when asked for its shares. `asked` says that the
  // key exchange passed and the shares were asked for, so that an `error`
  // came from reading them.
  struct Listing {
    std::optional<std::string> error;
    Reached reached = Reached::kNothing;
    bool asked = false;
    std::string fingerprint;
    std::vector<PeerShare> shares;
  };
  using Listed = std::function<void(Listing listing)>;

  ServerReach(boost::asio::io_context& io, KnownServers& known, Logger& logger);

  // Reaches `host`:`port` and completes the key exchange, checking the pin
  // (and making it on first use when `pin`) and, first, the key `required`.
  void reach(const std::string& host, unsigned short port, bool pin,
             std::optional<RequiredKey> required, Reachable done);
  // Reaches `host`:`port` as reach() does and asks it for its shares.
  void list(const std::string& host, unsigned short port, bool pin, Listed done);
  // What a host answered on a port of the peer protocol; or, when it spoke
  // another protocol there (or, with `silenceMeansUsbip`, nothing at all)
  // and its key is not pinned, what a plain USB/IP server on `usbipPort`
  // exports.
  struct Found {
    Listing listing;  // its error names a pin that kept USB/IP from being asked
    bool usbip = false;  // USB/IP was asked: what it answered follows
    std::optional<std::string> usbipError;
    std::vector<UsbipDevice> devices;
  };
  void find(const std::string& host, unsigned short port, bool pin, bool silenceMeansUsbip,
            unsigned short usbipPort, std::function<void(Found found)> done);
  // The refusal of `key` shown by `host`, or nothing; pins it on first use
  // when `pin`.
  std::optional<std::string> checkPin(const std::string& host, const PublicKey& key,
                                      bool pin = true);
  // Whether `host` may be asked over plain USB/IP after a reach failed as
  // `reached`: never a server whose key is pinned. `why` gets the reason not.
  bool mayFallBack(const std::string& host, Reached reached, std::string& why) const;
  // An import from a plain USB/IP server.
  void importUsbip(const std::string& host, unsigned short port, const std::string& busid,
                   UsbipClient::Imported done);

 private:
  boost::asio::io_context& io_;
  KnownServers& known_;
  Logger& logger_;
  UsbipClient usbip_;
};

}  // namespace lumaportd
