#include "dial.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace peer_test {

namespace {

// The numeric address `host`:`port`, or nothing (errno EINVAL).
bool resolve(const std::string& host, unsigned short port, sockaddr_storage& address,
             socklen_t& size) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    errno = EINVAL;
    return false;
  }
  size = found->ai_addrlen;
  std::copy_n(reinterpret_cast<const char*>(found->ai_addr), size,
              reinterpret_cast<char*>(&address));
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

int dialFrom(const std::string& source, const std::string& target, unsigned short port,
             bool nonBlocking) {
  sockaddr_storage from{}, to{};
  socklen_t fromSize = 0, toSize = 0;
  const bool v6 = source.find(':') != std::string::npos;
  const std::string destination = !target.empty() ? target : v6 ? "::1" : "127.0.0.1";
  if (!resolve(source, 0, from, fromSize) || !resolve(destination, port, to, toSize)) return -1;
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  const int fd = ::socket(from.ss_family, type, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), fromSize) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&to), toSize) != 0 &&
       !(nonBlocking && errno == EINPROGRESS))) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace peer_test
