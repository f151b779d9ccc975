// The control socket: admits front-ends whose peer credentials pass, runs one
// Session per front-end, and delivers the dispatcher's events to one or all.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "accept_backoff.h"
#include "control/event_sink.h"
#include "control/session.h"
#include "logger.h"
#include "spare_descriptor.h"

namespace lumaportd {

class ControlServer : public EventSink, private Session::Owner {
 public:
  // Handles one request of a client; may throw wire::DecodeError.
  using RequestHandler =
      std::function<void(ClientId, const wire::Message&, EventSink&)>;
  // Whether a peer with this user id may connect.
  using Admission = std::function<bool(uid_t)>;

  struct Config {
    std::string socketPath;
    std::size_t maxQueued = 4 << 20;  // bytes of events waiting per client
    Admission admit;
    // Given up to accept a front-end when the process is out of
    // descriptors, and taken back once there is room. Optional.
    SpareDescriptor* spare = nullptr;
  };

  ControlServer(boost::asio::io_context& io, Logger& logger, Config config,
                RequestHandler handler);
  ~ControlServer() override;

  // Binds the socket (see socket_file.h) and starts accepting. Throws StartError.
  void open();
  // Stops accepting, closes every session and removes the socket file.
  void close();

  void send(ClientId client, const wire::Message& event) override;
  void broadcast(const wire::Message& event) override;

 private:
  void acceptNext();
  // After a failed accept: accepts one front-end in the spare's place when
  // the process is out of descriptors, else rests before accepting again.
  void recover(const boost::system::error_code& error);
  void admit(boost::asio::local::stream_protocol::socket peer);
  void onRequest(Session& session, const wire::Message& request) override;
  void onClosed(ClientId client, const std::string& reason, bool fault) override;

  Logger& logger_;
  Config config_;
  RequestHandler handler_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  AcceptBackoff backoff_;
  boost::asio::steady_timer rest_;
  std::map<ClientId, std::shared_ptr<Session>> sessions_;
  ClientId nextId_ = 1;
  bool bound_ = false;
};

}  // namespace lumaportd
