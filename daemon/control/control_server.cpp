/*
 * Runs the control socket: open() binds it and starts a chain in which each finished accept starts
 * the next. A peer that passes admit() becomes a Session in sessions_. The session reports back
 * through onRequest(), which hands the message to the request handler, and through onClosed(),
 * which drops the entry. send() and broadcast() find their receivers in the same map.
 */
#include "control/control_server.h"

#include <unistd.h>

#include <lumaport/version.h>
#include <vector>

#include "control/events.h"
#include "control/peer_credentials.h"
#include "control/socket_file.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::local::stream_protocol;

ControlServer::ControlServer(asio::io_context& io, Logger& logger, Config config,
                             RequestHandler handler)
    : logger_(logger),
      config_(std::move(config)),
      handler_(std::move(handler)),
      acceptor_(io),
      rest_(io) {}

ControlServer::~ControlServer() { close(); }

void ControlServer::open() {
  clearSocketPath(config_.socketPath);
  int fd = bindControlSocket(config_.socketPath);
  // Set only once the bind has succeeded, so that a close() after a failed open() does not unlink
  // a file this server did not create.
  bound_ = true;
  acceptor_.assign(stream_protocol(), fd);
  // recover() accepts at once, and must never wait for a front-end.
  acceptor_.non_blocking(true);
  logger_.notice("listening on " + config_.socketPath);
  acceptNext();
}

void ControlServer::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  rest_.cancel();
  // Copies: closing a session must not disturb this walk.
  std::vector<std::shared_ptr<Session>> open;
  for (const auto& entry : sessions_) open.push_back(entry.second);
  for (const auto& session : open) session->close("the daemon stops", false);
  sessions_.clear();
  // The destructor calls close() again after an explicit one; the flag keeps that second call from
  // unlinking the path.
  if (bound_) {
    ::unlink(config_.socketPath.c_str());
    bound_ = false;
  }
}

void ControlServer::acceptNext() {
  acceptor_.async_accept([this](const boost::system::error_code& error,
                                stream_protocol::socket peer) {
    // close() cancels the pending accept, and is_open() covers a completion already queued by
    // then; either way the chain ends here.
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    // Comes before recover(), which can then give the spare up again.
    if (config_.spare) config_.spare->restore();
    if (error) return recover(error);
    backoff_.succeeded();
    admit(std::move(peer));
    acceptNext();
  });
}

void ControlServer::recover(const boost::system::error_code& error) {
  logger_.warning("accepting a front-end failed: " + error.message());
  if (AcceptBackoff::exhausted(error) && config_.spare && config_.spare->release()) {
    boost::system::error_code failed;
    stream_protocol::socket peer = acceptor_.accept(failed);
    // The acceptor does not block, so this accept fails when no connection is waiting any more,
    // and the code goes on to the rest below.
    if (!failed) {
      admit(std::move(peer));
      return acceptNext();
    }
  }
  const auto wait = backoff_.failed(error);
  if (wait.count() == 0) return acceptNext();
  rest_.expires_after(wait);
  rest_.async_wait([this](const boost::system::error_code& cancelled) {
    if (!cancelled && acceptor_.is_open()) acceptNext();
  });
}

void ControlServer::admit(stream_protocol::socket peer) {
  std::optional<uid_t> uid = peerUid(peer.native_handle());
  if (!uid || !config_.admit(*uid)) {
    logger_.warning("refused a front-end of user " +
                    (uid ? std::to_string(*uid) : std::string("(unknown)")) +
                    ": only root and the daemon's user may connect");
    return;  // closing `peer` here ends the connection
  }
  const ClientId id = nextId_++;
  // Owner is a private base, so the conversion has to be made here, inside the class; make_shared
  // could not do it.
  Session::Owner& owner = *this;
  auto session = std::make_shared<Session>(std::move(peer), id, config_.maxQueued, owner);
  // Registered before start(), so that onClosed() finds the entry should the session end during
  // it.
  sessions_.emplace(id, session);
  logger_.info("client " + std::to_string(id) + " of user " + std::to_string(*uid) +
               " connected");
  session->start(events::hello(LUMAPORT_VERSION));
}

void ControlServer::send(ClientId client, const wire::Message& event) {
  auto found = sessions_.find(client);
  if (found != sessions_.end()) found->second->send(event);
}

void ControlServer::broadcast(const wire::Message& event) {
  // Should a send close its session, onClosed() erases from sessions_; collecting the receivers
  // first keeps that from upsetting the walk.
  std::vector<std::shared_ptr<Session>> ready;
  for (const auto& entry : sessions_) {
    if (entry.second->ready()) ready.push_back(entry.second);
  }
  for (const auto& session : ready) session->send(event);
}

void ControlServer::onRequest(Session& session, const wire::Message& request) {
  handler_(session.id(), request, *this);
}

void ControlServer::onClosed(ClientId client, const std::string& reason, bool fault) {
  // An id no longer in the map is passed over, so the end of a client is logged once at most.
  if (sessions_.erase(client) == 0) return;
  if (fault) {
    logger_.warning("dropped client " + std::to_string(client) + ": " + reason);
  } else {
    logger_.info("client " + std::to_string(client) + ": " + reason);
  }
}

}  // namespace lumaportd
