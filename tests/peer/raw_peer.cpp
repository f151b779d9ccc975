/*
 * Speaks the peer protocol by hand over blocking TCP sockets, as the client that dials or as the
 * server that accepts. Either handshake sends and reads plain hellos, then fills the sealer and
 * opener that sendMessage() and receiveMessage() dereference, so one must have returned true
 * before them. Everything read passes through receive(), which keeps two outcomes apart: an ended
 * connection gives nothing, while silence past the bound throws.
 */
#include "raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dial.h"
#include "peer/client_handshake.h"
#include "peer/peer_protocol.h"
#include "peer/server_handshake.h"

namespace peer_test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address(const std::string& host, unsigned short port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &result.sin_addr);
  return result;
}

}  // namespace

RawPeer::RawPeer(unsigned short port, const std::string& source, const std::string& target) {
  socket_ = dialFrom(source, target, port, false);
  if (socket_ < 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + " from " + source +
                             ": " + std::strerror(errno));
  }
}

RawPeer::~RawPeer() { ::close(socket_); }

std::unique_ptr<RawPeer> RawPeer::accepted(int socket) {
  // The default constructor is private, so std::make_unique could not call it.
  std::unique_ptr<RawPeer> peer(new RawPeer());
  peer->socket_ = socket;
  return peer;
}

void RawPeer::send(const std::string& bytes) {
  // A peer that hung up is what some tests wait for: no error here.
  (void)::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::optional<std::string> RawPeer::receive(std::size_t size, std::chrono::milliseconds bound) {
  // One deadline covers the whole read, so a peer that trickles bytes cannot stretch the bound.
  const auto deadline = Clock::now() + bound;
  std::string bytes;
  while (bytes.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{socket_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0)
      throw std::runtime_error("the daemon neither answered nor hung up in time");
    char buffer[4096];
    // Never asks for more than is still missing, so bytes of the next message stay in the socket
    // for the next call. For a size of 5000 the first read asks for 4096 and, if that comes in
    // full, the second for 904.
    const ssize_t n = ::recv(socket_, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as a hang-up just like an orderly close, and a partial read is dropped.
    if (n <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool RawPeer::handshake() {
  lumaportd::ClientHandshake client("127.0.0.1");
  send(client.hello());
  const std::optional<std::string> answer = receive(lumaportd::peer::kServerHelloSize, 60s);
  if (!answer) return false;
  const lumaportd::ClientHandshake::Established established = client.finish(*answer);
  transcript_ = client.hello() + *answer;
  sealer_ = std::make_unique<lumaportd::FrameSealer>(established.keys.send);
  opener_ = std::make_unique<lumaportd::FrameOpener>(established.keys.receive);
  return true;
}

bool RawPeer::answerHandshake() {
  lumaportd::HostKey::Seed seed;
  // The bytes 0, 1, 2 and so on give the same host key in each run, so a daemon that dials again
  // meets the same server.
  for (std::size_t i = 0; i < seed.size(); ++i) seed.data()[i] = static_cast<unsigned char>(i);
  static const lumaportd::HostKey hostKey(seed);
  const std::optional<std::string> hello = receive(lumaportd::peer::kClientHelloSize, 60s);
  if (!hello) return false;
  lumaportd::ServerHandshake::Answer answer =
      lumaportd::ServerHandshake(hostKey, "client").answer(*hello);
  // Sent before the keys are checked, so the client gets an answer even when the handshake yields
  // none.
  send(answer.hello);
  if (!answer.keys) return false;
  sealer_ = std::make_unique<lumaportd::FrameSealer>(answer.keys->send);
  opener_ = std::make_unique<lumaportd::FrameOpener>(answer.keys->receive);
  return true;
}

void RawPeer::sendMessage(const std::string& json) { send(sealer_->seal(json)); }

std::optional<std::string> RawPeer::receiveMessage(std::chrono::milliseconds bound) {
  // The header tells how long the body is. Header and body each get the full bound, so a call may
  // take up to twice that.
  const std::optional<std::string> header = receive(lumaportd::peer::kFrameHeaderSize, bound);
  if (!header) return std::nullopt;
  const std::optional<std::string> body = receive(opener_->bodySize(*header), bound);
  if (!body) return std::nullopt;
  return opener_->open(*body);
}

bool RawPeer::hungUp(std::chrono::milliseconds bound) {
  try {
    // Each byte that arrives starts the bound anew.
    while (receive(1, bound)) {
    }
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

RawListener::RawListener() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname() then writes back into `local`.
  sockaddr_in local = address("127.0.0.1", 0);
  socklen_t length = sizeof local;
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(socket_, 4) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(socket_);
    // The destructor does not run when a constructor throws, hence the close just before.
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(local.sin_port);
}

RawListener::~RawListener() { ::close(socket_); }

std::unique_ptr<RawPeer> RawListener::accept(std::chrono::milliseconds bound) {
  // Polling first is what bounds the wait, since accept4() on this socket would block without
  // limit.
  pollfd entry{socket_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(bound.count())) != 1) {
    throw std::runtime_error("no daemon connected in time");
  }
  const int socket = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) throw std::runtime_error("cannot accept a connection");
  return RawPeer::accepted(socket);
}

}  // namespace peer_test
