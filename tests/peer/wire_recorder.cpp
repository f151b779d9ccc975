/*
 * Relays loopback TCP connections to a target port and keeps a copy of the bytes that pass. One
 * thread accepts, and each connection that reaches the target gets two pumps, one per direction,
 * which record a block before sending it on. The mutex guards the record and the lists of sockets
 * and threads, which the acceptor, the pumps and the callers share. Sockets are closed only in the
 * destructor, so an ended connection keeps its number and its bytes.
 */
#include "wire_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace peer_test {

namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

WireRecorder::WireRecorder(unsigned short target) : target_(target) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, which getsockname writes back into `address`.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the wire recorder cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread(&WireRecorder::acceptLoop, this);
}

WireRecorder::~WireRecorder() {
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, no socket or pump can be added, so the lists below are complete.
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  // Closed only after the pumps have ended, so none can use a descriptor number that was given out
  // again.
  for (int socket : sockets_) ::close(socket);
}

std::string WireRecorder::recorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

std::string WireRecorder::fromClient(std::size_t connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Throws std::out_of_range for a connection not yet relayed.
  return fromClient_.at(connection);
}

std::size_t WireRecorder::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fromClient_.size();
}

void WireRecorder::cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

void WireRecorder::acceptLoop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_);
    // A client the target does not accept is dropped before it gets a number.
    if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(client);
    sockets_.push_back(server);
    fromClient_.emplace_back();
    // Passes an index, since a reference would dangle when the vector grows.
    threads_.emplace_back(&WireRecorder::pump, this, client, server, fromClient_.size() - 1);
    threads_.emplace_back(&WireRecorder::pump, this, server, client, std::nullopt);
  }
}

void WireRecorder::pump(int from, int to, std::optional<std::size_t> connection) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before it is sent, so whatever the receiver reacts to is already in the record.
      recorded_.append(buffer, static_cast<std::size_t>(n));
      if (connection) fromClient_[*connection].append(buffer, static_cast<std::size_t>(n));
    }
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        ::shutdown(from, SHUT_RDWR);
        return;
      }
      sent += m;
    }
  }
  // Passes the end on, as a relay between the two would.
  ::shutdown(to, SHUT_WR);
}

}  // namespace peer_test
