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
  TcpPortListener(std::shared_ptr<tcp::acceptor> acceptor, Logger& logger)
      : acceptor_(std::move(acceptor)) {
    acceptNext(acceptor_, logger);
  }
  ~TcpPortListener() override {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
  }

 private:
  static void acceptNext(std::shared_ptr<tcp::acceptor> acceptor, Logger& logger) {
    tcp::acceptor& self = *acceptor;
    self.async_accept([acceptor = std::move(acceptor), &logger](
                          const boost::system::error_code& error, tcp::socket peer) {
      if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (!error) {
        boost::system::error_code ignored;
        logger.info("closed a connection from " +
                    peer.remote_endpoint(ignored).address().to_string() +
                    " on TCP port " + std::to_string(acceptor->local_endpoint(ignored).port()) +
                    ": serving shared ports is not available yet");
      }
      acceptNext(acceptor, logger);
    });
  }

  std::shared_ptr<tcp::acceptor> acceptor_;
};

[[noreturn]] void fail(const boost::system::error_code& error) {
  throw std::system_error(error.value(), std::generic_category());
}

}  // namespace

TcpListenerFactory::TcpListenerFactory(asio::io_context& io, Logger& logger)
    : io_(io), logger_(logger) {}

std::unique_ptr<PortListener> TcpListenerFactory::listen(unsigned short port) {
  auto acceptor = std::make_shared<tcp::acceptor>(io_);
  boost::system::error_code error;
  acceptor->open(tcp::v6(), error);
  tcp::endpoint endpoint(tcp::v6(), port);
  if (!error) {
    acceptor->set_option(asio::ip::v6_only(false), error);
  }
  if (error) {
    // No IPv6 on this machine: IPv4 alone.
    boost::system::error_code ignored;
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
  return std::make_unique<TcpPortListener>(std::move(acceptor), logger_);
}

}  // namespace lumaportd
