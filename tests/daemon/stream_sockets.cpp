/*
 * Builds connected socket pairs for tests and moves bytes through them with blocking calls. Both
 * pair builders put a timeout on each end through limitWaits, and the read and write loops turn an
 * expired wait into an early return, because the call then fails with -1. Interrupted calls are
 * simply repeated. The byte generators depend only on size and seed, so a test can rebuild its
 * payload for comparison.
 */
#include "stream_sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

namespace lumaportd::test {

namespace {

// The limit holds for one send or read, not for a whole transfer: a slow stream that keeps moving
// may take longer than 30 s in total.
void limitWaits(int fd) {
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

StreamPair::~StreamPair() {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

int StreamPair::releaseA() {
  const int fd = a;
  // -1 marks the end as given away, so the destructor skips it; a second release returns -1.
  a = -1;
  return fd;
}

int StreamPair::releaseB() {
  const int fd = b;
  b = -1;
  return fd;
}

StreamPair unixPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("cannot create a socketpair");
  }
  limitWaits(ends[0]);
  limitWaits(ends[1]);
  return StreamPair(ends[0], ends[1]);
}

StreamPair tcpLoopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which makes bind choose a free one; getsockname then writes the chosen port
  // back for connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int server = -1;
  if (listener >= 0 && client >= 0 &&
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // One thread can connect first and accept afterwards because the kernel completes the
    // handshake into the listen backlog.
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  if (listener >= 0) ::close(listener);
  if (server < 0) {
    if (client >= 0) ::close(client);
    throw std::runtime_error("cannot connect over TCP on 127.0.0.1");
  }
  limitWaits(client);
  limitWaits(server);
  return StreamPair(client, server);
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error; without it SIGPIPE would end the test
    // process.
    const ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

std::string readExactly(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, bytes.data() + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

std::string readToEnd(int fd, bool& ended) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Zero is the end of the stream; -1 is a timeout or an error and leaves `ended` false.
      ended = count == 0;
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string compressibleBytes(size_t size, unsigned seed) {
  static const char* const kWords[] = {"device ", "port ",    "usb ",      "bulk ",   "transfer ",
                                       "0x1d6b ", "control ", "endpoint ", "sector ", "\n"};
  std::mt19937 generator(seed);
  std::string bytes;
  while (bytes.size() < size) {
    bytes += kWords[generator() % 10];
    bytes += std::to_string(generator() % 100);
  }
  // The last word and number may overshoot, so the text is cut to size.
  bytes.resize(size);
  return bytes;
}

}  // namespace lumaportd::test
