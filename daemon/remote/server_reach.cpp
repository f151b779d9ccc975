/*
 * Takes a server from a typed host to its list of shares in a chain of asynchronous steps:
 * resolve, connect, key exchange, key checks, then the request for shares. Each step starts in the
 * handler of the one before, and a failure ends the chain by handing its error to the callback,
 * together with how far the reach got. That stage decides whether find() goes on to ask over plain
 * USB/IP. The handlers share ownership of socket, timer and channel but hold the object itself by
 * a bare pointer, so it must outlive what it started.
 */
#include "remote/server_reach.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "peer/peer_protocol.h"
#include "wire/protocol.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// One span for resolving and connecting together: a name that takes 7 s to resolve leaves 3 s to
// connect.
constexpr auto kConnectDeadline = 10s;

using SharesRead = std::function<void(const std::optional<std::string>& error,
                                      std::vector<PeerShare> shares)>;

// Reads the "shares" messages that answer a "list", as many as the server
// says follow (within a bound), then closes the channel.
void readShares(std::shared_ptr<PeerChannel> channel, std::vector<PeerShare> listed,
                std::size_t messages, SharesRead done) {
  channel->receive([channel, listed = std::move(listed), messages, done](
                       const auto& error, const PeerMessage& reply) mutable {
    try {
      // Errors of the channel and of the server are thrown as decode errors too, so that one
      // handler closes the channel and reports them all.
      if (error) throw wire::DecodeError(error->text);
      if (messageType(reply) == peer::type::kError) throw wire::DecodeError(errorFrom(reply).text);
      for (PeerShare& share : sharesFrom(reply)) listed.push_back(std::move(share));
      if (moreShares(reply)) {
        // `messages` counts the replies read before this one. With a bound of 3, the third reply
        // has `messages` at 2 and is refused if it says that more follow.
        if (messages + 1 >= peer::kMaxSharesMessages) {
          throw wire::DecodeError("more than " + std::to_string(peer::kMaxSharesMessages) +
                                  " lists of shares");
        }
        return readShares(channel, std::move(listed), messages + 1, std::move(done));
      }
    } catch (const wire::DecodeError& failure) {
      // What was listed so far is dropped, so a caller gets a whole list or an error.
      channel->close();
      return done(std::string(failure.what()), {});
    }
    channel->close();
    done(std::nullopt, std::move(listed));
  });
}


}  // namespace

ServerReach::ServerReach(asio::io_context& io, KnownServers& known, Logger& logger)
    : io_(io), known_(known), logger_(logger), usbip_(io) {}

void ServerReach::reach(const std::string& host, unsigned short port, bool pin,
                          std::optional<RequiredKey> required, Reachable done) {
  auto resolver = std::make_shared<tcp::resolver>(io_);
  auto socket = std::make_shared<tcp::socket>(io_);
  auto deadline = std::make_shared<asio::steady_timer>(io_, kConnectDeadline);
  deadline->async_wait([resolver, socket](const boost::system::error_code& error) {
    // Cancelling the timer runs this handler as well, with an error set; only an expiry may stop
    // the resolver and close the socket.
    if (error) return;
    resolver->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  resolver->async_resolve(
      host, std::to_string(port),
      [this, host, pin, required, resolver, socket, deadline, done](
          const boost::system::error_code& error, tcp::resolver::results_type endpoints) {
        if (error) {
          deadline->cancel();
          return done("cannot resolve " + host + ": " + error.message(), nullptr,
                      Reached::kNothing, "");
        }
        asio::async_connect(
            *socket, endpoints,
            [this, host, pin, required, socket, deadline, done](
                const boost::system::error_code& error, const tcp::endpoint&) {
              deadline->cancel();
              if (error) {
                // When the deadline closes the socket, the connect ends with one of these errors,
                // whose own text would not tell that time ran out.
                const bool late = error == asio::error::operation_aborted ||
                                  error == asio::error::bad_descriptor;
                return done(late ? std::string("no answer in time") : error.message(), nullptr,
                            Reached::kNothing, "");
              }
              auto channel = PeerChannel::create(std::move(*socket), host);
              channel->logFaultsTo(logger_);
              channel->setDeadline(peer::kHandshakeDeadline);
              channel->handshakeAsClient([this, host, pin, required, channel, done](
                                             const auto& error, const PublicKey& key) {
                if (error) {
                  channel->close();
                  // A USB/IP server closes on a hello without a word.
                  const bool other = error->kind == ChannelError::Kind::kForeign ||
                                     error->kind == ChannelError::Kind::kClosed;
                  // A fault of any other kind counts as a peer's, which rules out the fall back to
                  // USB/IP.
                  return done(error->text, nullptr,
                              other ? Reached::kOtherProtocol : Reached::kPeer, "");
                }
                const std::string shown = fingerprint(key);
                // Before any pin is made, and before anything is sent.
                if (required && shown != required->fingerprint) {
                  const std::string refused = keyRefusal(host, shown, *required);
                  logger_.error(refused);
                  channel->close();
                  return done(refused, nullptr, Reached::kPeer, shown);
                }
                // A key that a rule requires is checked against the pin as well, so a host pinned
                // to another key is refused even when the rule's key matches.
                if (std::optional<std::string> refused = checkPin(host, key, pin)) {
                  channel->close();
                  return done(*refused, nullptr, Reached::kPeer, shown);
                }
                done(std::nullopt, channel, Reached::kPeer, shown);
              });
            });
      });
}


void ServerReach::list(const std::string& host, unsigned short port, bool pin, Listed done) {
  reach(host, port, pin, std::nullopt,
        [done](const auto& error, auto channel, Reached reached, const std::string& shown) {
          Listing listing;
          listing.reached = reached;
          listing.fingerprint = shown;
          if (error) {
            listing.error = error;
            return done(std::move(listing));
          }
          // Set before the listing moves into the handler, so that an error from there on counts
          // as one of reading the shares.
          listing.asked = true;
          channel->send(listMessage());
          readShares(channel, {}, 0, [done, listing = std::move(listing)](
                                         const auto& error, std::vector<PeerShare> shares) mutable {
            listing.error = error;
            listing.shares = std::move(shares);
            done(std::move(listing));
          });
        });
}

std::optional<std::string> ServerReach::checkPin(const std::string& host, const PublicKey& key,
                                                 bool pin) {
  try {
    KnownServers::Verdict verdict = pin ? known_.check(host, key)
                                        : known_.compare(host, key);
    // With `pin` off, a key not seen before passes, without the notice below that it is trusted
    // from now on.
    if (!pin && verdict.outcome == KnownServers::Outcome::kFirstUse) return std::nullopt;
    if (verdict.outcome == KnownServers::Outcome::kMismatch) {
      logger_.error(verdict.mismatch);
      return verdict.mismatch;
    }
    if (verdict.outcome == KnownServers::Outcome::kFirstUse) {
      logger_.notice("trusting the key " + fingerprint(key) + " of server " + host +
                           " from now on");
    }
  } catch (const KnownServersError& error) {
    // Returning nothing means the key passed, so a failure of the known keys has to refuse the
    // server.
    return std::string(error.what());
  }
  return std::nullopt;
}


bool ServerReach::mayFallBack(const std::string& host, Reached reached, std::string& why) const {
  if (reached == Reached::kPeer) return false;
  if (known_.pinned(host)) {
    // Starts with a semicolon because find() appends it to the error of the reach.
    why = "; its key is pinned, so it is not asked over plain USB/IP";
    return false;
  }
  return true;
}

void ServerReach::find(const std::string& host, unsigned short port, bool pin,
                       bool silenceMeansUsbip, unsigned short usbipPort,
                       std::function<void(Found found)> done) {
  list(host, port, pin, [this, host, silenceMeansUsbip, usbipPort, done](Listing listing) {
    const bool otherProtocol = listing.reached == Reached::kOtherProtocol ||
                               (silenceMeansUsbip && listing.reached == Reached::kNothing);
    std::string pinned;
    // mayFallBack() comes last, so `pinned` is filled only where USB/IP would otherwise have been
    // asked; in the other cases it stays empty and adds nothing to the error.
    if (!listing.error || listing.asked || !otherProtocol ||
        !mayFallBack(host, listing.reached, pinned)) {
      if (listing.error && !listing.asked) *listing.error += pinned;
      return done(Found{std::move(listing), false, std::nullopt, {}});
    }
    usbip_.list(host, usbipPort, [listing, done](const auto& error, const auto& devices) {
      done(Found{listing, true, error, devices});
    });
  });
}

void ServerReach::importUsbip(const std::string& host, unsigned short port,
                              const std::string& busid, UsbipClient::Imported done) {
  usbip_.import(host, port, busid, std::move(done));
}

}  // namespace lumaportd
