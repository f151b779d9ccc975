/*
 * Accepts loopback connections one at a time on a background thread, keeps up to 64 of the first
 * bytes from each, and closes it without replying. The port is known before the thread starts. The
 * thread shares the received bytes with callers under a mutex, and an atomic flag ends its loops.
 */
#include "closing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace peer_test {

namespace {

// A ClientHello is 37 bytes, a USB/IP request header 8: enough to tell.
constexpr std::size_t kFirstBytes = 64;
constexpr int kPollMilliseconds = 100;
constexpr auto kReadBound = std::chrono::seconds(10);

// Whether `fd` becomes readable within a poll interval.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, kPollMilliseconds) > 0;
}

}  // namespace

ClosingServer::ClosingServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, which getsockname writes back into
  // `address`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ClosingServer::~ClosingServer() {
  // The flag comes first, or join would not return; the socket closes last because the thread
  // still polls it.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> ClosingServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void ClosingServer::serve() {
  while (!stopping_) {
    if (!readable(listener_)) continue;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    // Reads until the client has sent its first message and waits.
    std::string received;
    const auto until = std::chrono::steady_clock::now() + kReadBound;
    while (!stopping_ && received.size() < kFirstBytes &&
           std::chrono::steady_clock::now() < until) {
      if (!readable(peer)) {
        // A 37-byte hello ends here after 100 ms of silence; a client that sends nothing is kept
        // for up to 10 s.
        if (!received.empty()) break;
        continue;
      }
      char buffer[kFirstBytes];
      const ssize_t got = ::read(peer, buffer, kFirstBytes - received.size());
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(peer);
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection that sent nothing still adds an entry, an empty string.
    connections_.push_back(received);
  }
}

}  // namespace peer_test
