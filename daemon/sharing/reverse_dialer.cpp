/*
 * Runs each try as a chain of callbacks: resolve, connect, handshake, then `reached` with the open
 * channel. A step that fails goes to redial(), which waits and then calls `due`, leaving it to the
 * owner to call dial() again. Both dial() and redial() raise attempt_, and the resolve, connect
 * and timer callbacks go on only while their number is the current one. The callbacks hold the
 * dialler weakly, so pending work does not keep it alive.
 */
#include "sharing/reverse_dialer.h"

#include <boost/asio/connect.hpp>

#include "peer/peer_protocol.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<ReverseDialer> ReverseDialer::create(Parts parts) {
  return std::shared_ptr<ReverseDialer>(new ReverseDialer(std::move(parts)));
}

ReverseDialer::ReverseDialer(Parts parts)
    : parts_(std::move(parts)), timer_(parts_.io), resolver_(parts_.io), socket_(parts_.io) {}

ReverseDialer::~ReverseDialer() {
  timer_.cancel();
  resolver_.cancel();
}

// The return type is deduced, so this definition has to stay above dial() and redial(), which use
// it.
template <typename Step>
auto ReverseDialer::guarded(std::uint64_t attempt, Step step) {
  return [weak = weak_from_this(), attempt, step](auto&&... args) {
    auto self = weak.lock();
    if (!self || self->attempt_ != attempt) return;
    step(*self, std::forward<decltype(args)>(args)...);
  };
}

void ReverseDialer::dial(const std::string& host, unsigned short port) {
  const std::uint64_t attempt = ++attempt_;
  // The aborted lookup still runs its handler, but attempt_ has moved on, so it returns without
  // redialling.
  resolver_.cancel();
  resolver_.async_resolve(
      host, std::to_string(port),
      guarded(attempt, [attempt, host](ReverseDialer& self, const boost::system::error_code& error,
                                       tcp::resolver::results_type endpoints) {
        if (error) return self.redial("cannot resolve " + host + ": " + error.message());
        // The previous socket may have been moved into a channel or still be connecting; assigning
        // a new one closes what is left of it.
        self.socket_ = tcp::socket(self.parts_.io);
        asio::async_connect(
            self.socket_, endpoints,
            self.guarded(attempt, [host](ReverseDialer& self,
                                         const boost::system::error_code& error,
                                         const tcp::endpoint&) {
              if (error) return self.redial("cannot reach " + host + ": " + error.message());
              // Read before the next line moves the socket away.
              const std::string address = peerAddress(self.socket_);
              auto channel = PeerChannel::create(std::move(self.socket_), address);
              channel->setDeadline(peer::kHandshakeDeadline);
              // The side that dialled still shares: it answers the hello.
              channel->handshakeAsServer(
                  self.parts_.hostKey,
                  [weak = self.weak_from_this(), channel](const auto& error) {
                    auto dialer = weak.lock();
                    if (!dialer) return channel->close();
                    if (error) {
                      channel->close();
                      return dialer->redial(error->text);
                    }
                    channel->cancelDeadline();
                    dialer->parts_.reached(channel);
                  });
            }));
      }));
}

void ReverseDialer::redial(const std::string& why) {
  parts_.logger.info("reverse share of " + parts_.devname + ": " + why + "; dialling again in " +
                     std::to_string(backoff_.peek().count()) + " s");
  const std::uint64_t attempt = ++attempt_;
  resolver_.cancel();
  // Setting a new expiry cancels a wait still pending, whose callback carries an older attempt.
  timer_.expires_after(backoff_.next());
  timer_.async_wait(
      guarded(attempt, [](ReverseDialer& self, const boost::system::error_code& error) {
        if (!error) self.parts_.due();
      }));
}

}  // namespace lumaportd
