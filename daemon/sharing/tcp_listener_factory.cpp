/*
 * Opens listening TCP sockets and runs an accept loop on each. An acceptor is opened, configured,
 * bound and listening before a listener wraps it; the listener's constructor then starts the first
 * accept, and each completed accept starts the next. Listener and pending handler share the
 * acceptor, and destroying the listener closes it, which ends the loop. Setup failures are thrown
 * as std::system_error, so a returned listener is already listening.
 */
#include "sharing/tcp_listener_factory.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <functional>
#include <string>
#include <system_error>

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The accept loop's handler keeps the acceptor alive through the shared
// pointer, so closing it from the destructor is safe while an accept waits.
class TcpPortListener : public PortListener {
 public:
  TcpPortListener(std::shared_ptr<tcp::acceptor> acceptor,
                  ListenerFactory::Accepted accepted)
      : acceptor_(std::move(acceptor)) {
    // The callback moves into shared ownership because it is called from handlers that can outlive
    // this object.
    acceptNext(acceptor_, std::make_shared<ListenerFactory::Accepted>(std::move(accepted)));
  }
  ~TcpPortListener() override {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }

 private:
  static void acceptNext(std::shared_ptr<tcp::acceptor> acceptor,
                         std::shared_ptr<ListenerFactory::Accepted> accepted) {
    // The reference is taken first because the capture below moves the pointer out; the handler
    // then owns the acceptor.
    tcp::acceptor& self = *acceptor;
    self.async_accept([acceptor = std::move(acceptor), accepted](
                          const boost::system::error_code& error, tcp::socket peer) {
      // The is_open() test covers an accept that had already succeeded when the listener was
      // destroyed: its socket is dropped and the callback is not called. It also ends the loop if
      // the callback itself destroyed the listener.
      if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (!error) (*accepted)(std::move(peer));
      acceptNext(acceptor, accepted);
    });
  }

  std::shared_ptr<tcp::acceptor> acceptor_;
};

[[noreturn]] void fail(const boost::system::error_code& error) {
  throw std::system_error(error.value(), std::generic_category());
}

}  // namespace

TcpListenerFactory::TcpListenerFactory(asio::io_context& io) : io_(io) {}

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
    // Each step runs only if the one before succeeded, so the error reported is the first one.
    if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) fail(error);
    return std::make_unique<TcpPortListener>(std::move(acceptor), std::move(accepted));
  }
  acceptor->open(tcp::v6(), error);
  tcp::endpoint endpoint(tcp::v6(), port);
  if (!error) {
    // With v6_only off, one socket takes IPv6 clients and also IPv4 ones, as IPv4-mapped
    // addresses.
    acceptor->set_option(asio::ip::v6_only(false), error);
  }
  if (error) {
    // No IPv6 on this machine: IPv4 alone.
    boost::system::error_code ignored;
    // The IPv6 socket may be open with only the option refused, and an open acceptor cannot be
    // opened again.
    acceptor->close(ignored);
    error.clear();
    endpoint = tcp::endpoint(tcp::v4(), port);
    acceptor->open(tcp::v4(), error);
    if (error) fail(error);
  }
  // Restarting the daemon must not wait for old connections in TIME_WAIT.
  acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  // A bind failure here, such as a port in use, is reported and does not lead to a second try with
  // IPv4.
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) fail(error);
  return std::make_unique<TcpPortListener>(std::move(acceptor), std::move(accepted));
}

}  // namespace lumaportd
