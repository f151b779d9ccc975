/*
 * Both functions leave waiting to the caller, and they signal "nothing now" differently:
 * writePieces() with 0, readSome() with -1, since a read of 0 already means the stream has ended.
 */
#include "datapath/relay_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "datapath/relay_error.h"

namespace lumaportd {

size_t writePieces(int fd, iovec* pieces, int count, const char* name) {
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = static_cast<size_t>(count);
  ssize_t written;
  do {
    // A peer that went away must not raise SIGPIPE in the daemon.
    written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw RelayError(std::string("cannot write to ") + name + ": " + std::strerror(errno));
  }
  // Can be less than the pieces hold: the caller consumes this many bytes from its queue and polls
  // before it sends the rest.
  return static_cast<size_t>(written);
}

ssize_t readSome(int fd, unsigned char* to, size_t room, const char* name) {
  ssize_t count;
  do {
    count = ::read(fd, to, room);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw RelayError(std::string("cannot read from ") + name + ": " + std::strerror(errno));
  }
  return count;
}

}  // namespace lumaportd
