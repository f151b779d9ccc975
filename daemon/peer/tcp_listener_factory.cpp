/*
 * Opens a TCP acceptor, for one address or for all, and runs an accept loop on it. listen() takes
 * the socket through its setup and throws std::system_error when that fails; TcpPortListener then
 * reports itself to the gate and starts acceptNext(), which queues itself again until the acceptor
 * is closed. admit() gets a ticket from the gate and passes socket and ticket to the callback.
 * Handlers hold the shared Loop, not the listener, so closing the acceptor is what ends the loop.
 */
#include "peer/tcp_listener_factory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>
#include <system_error>

#include "accept_backoff.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The accept loop's handlers keep its state alive through the shared
// pointer, so closing the acceptor from the destructor is safe while an
// accept or a rest after a failure waits.
class TcpPortListener : public PortListener {
 public:
  TcpPortListener(std::shared_ptr<tcp::acceptor> acceptor, ConnectionGate& gate,
                  ListenerFactory::Accepted accepted)
      : loop_(std::make_shared<Loop>(std::move(acceptor), gate, std::move(accepted))) {
    gate.listenerOpened();
    acceptNext(loop_);
  }
  ~TcpPortListener() override {
    loop_->gate.listenerClosed();
    boost::system::error_code ignored;
    loop_->acceptor->close(ignored);
    // Without the cancel, a waiting rest would keep the Loop alive until its time ran out.
    loop_->rest.cancel();
  }

 private:
  struct Loop {
    // Members are initialised in the order of their declaration, so the acceptor is in place for
    // `rest` and `where`. Both read it through this->, as the parameter of the same name has been
    // moved from by then.
    Loop(std::shared_ptr<tcp::acceptor> acceptor, ConnectionGate& gate,
         ListenerFactory::Accepted accepted)
        : acceptor(std::move(acceptor)),
          gate(gate),
          accepted(std::move(accepted)),
          rest(this->acceptor->get_executor()),
          where("TCP port " + std::to_string(this->acceptor->local_endpoint().port())) {}
    std::shared_ptr<tcp::acceptor> acceptor;
    ConnectionGate& gate;
    ListenerFactory::Accepted accepted;
    AcceptBackoff backoff;
    asio::steady_timer rest;
    std::string where;
  };

  static void acceptNext(std::shared_ptr<Loop> loop) {
    // This reference stays usable once `loop` has been moved into the handler, which then keeps
    // the Loop alive.
    Loop& self = *loop;
    self.acceptor->async_accept([loop = std::move(loop)](const boost::system::error_code& error,
                                                         tcp::socket peer) {
      // An accept that had succeeded just before the listener closed arrives without an error, so
      // the acceptor is checked as well.
      if (error == asio::error::operation_aborted || !loop->acceptor->is_open()) return;
      if (!error) {
        loop->backoff.succeeded();
        admit(*loop, std::move(peer));
        // If the callback destroyed the listener, this accept fails on the closed acceptor and the
        // check above ends the loop.
        return acceptNext(loop);
      }
      const auto wait = loop->backoff.failed(error);
      if (wait.count() == 0) return acceptNext(loop);
      loop->rest.expires_after(wait);
      loop->rest.async_wait([loop](const boost::system::error_code& cancelled) {
        if (!cancelled && loop->acceptor->is_open()) acceptNext(loop);
      });
    });
  }

  static void admit(Loop& loop, tcp::socket peer) {
    boost::system::error_code error;
    const tcp::endpoint from = peer.remote_endpoint(error);
    if (error) return;  // gone already
    ConnectionGate::Ticket ticket = loop.gate.admit(from.address(), loop.where);
    // An empty ticket means the gate turned the client away; `peer` then closes its socket on
    // return.
    if (ticket) loop.accepted(std::move(peer), std::move(ticket));
  }

  std::shared_ptr<Loop> loop_;
};

[[noreturn]] void fail(const boost::system::error_code& error) {
  // The error number is kept under the std category, so a caller can catch std::system_error
  // without knowing Boost's types.
  throw std::system_error(error.value(), std::generic_category());
}

}  // namespace

TcpListenerFactory::TcpListenerFactory(asio::io_context& io, ConnectionGate& gate)
    : io_(io), gate_(gate) {}

std::unique_ptr<PortListener> TcpListenerFactory::listen(const std::string& address,
                                                         unsigned short port,
                                                         Accepted accepted) {
  auto acceptor = std::make_shared<tcp::acceptor>(io_);
  boost::system::error_code error;
  if (!address.empty()) {
    const asio::ip::address ip = asio::ip::make_address(address, error);
    if (error) throw std::system_error(EINVAL, std::generic_category(), "not an IP address");
    const tcp::endpoint endpoint(ip, port);
    acceptor->open(endpoint.protocol(), error);
    // Each step runs only when the one before it worked, so `error` keeps the first failure.
    if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) fail(error);
    return std::make_unique<TcpPortListener>(std::move(acceptor), gate_, std::move(accepted));
  }
  acceptor->open(tcp::v6(), error);
  tcp::endpoint endpoint(tcp::v6(), port);
  if (!error) {
    // Has to be set before bind(); with it off, IPv4 clients arrive as ::ffff:a.b.c.d.
    acceptor->set_option(asio::ip::v6_only(false), error);
  }
  if (error) {
    // No IPv6 on this machine: IPv4 alone.
    boost::system::error_code ignored;
    // Needed when the socket did open but v6_only could not be turned off: open() fails on an
    // acceptor that is open.
    acceptor->close(ignored);
    error.clear();
    endpoint = tcp::endpoint(tcp::v4(), port);
    acceptor->open(tcp::v4(), error);
    if (error) fail(error);
  }
  // Restarting the daemon must not wait for old connections in TIME_WAIT.
  acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) fail(error);
  return std::make_unique<TcpPortListener>(std::move(acceptor), gate_, std::move(accepted));
}

}  // namespace lumaportd
