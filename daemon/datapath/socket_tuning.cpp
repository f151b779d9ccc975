#include "datapath/socket_tuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumaportd {

namespace {

struct SocketOption {
  int level;
  int name;
  int value;
  const char* text;
};

// Keepalive covers an idle connection; the user timeout covers one whose
// data goes unacknowledged, which keepalive never probes. Together a dead
// peer shows within about 10 s also while the kernel owns the socket.
constexpr SocketOption kDataSocketOptions[] = {
    {IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY"},
    {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
    {IPPROTO_TCP, TCP_KEEPIDLE, 3, "TCP_KEEPIDLE"},
    {IPPROTO_TCP, TCP_KEEPINTVL, 2, "TCP_KEEPINTVL"},
    {IPPROTO_TCP, TCP_KEEPCNT, 3, "TCP_KEEPCNT"},
    {IPPROTO_TCP, TCP_USER_TIMEOUT, 10000, "TCP_USER_TIMEOUT"},
};

}  // namespace

void tuneDataSocket(int fd) {
  for (const SocketOption& option : kDataSocketOptions) {
    if (::setsockopt(fd, option.level, option.name, &option.value, sizeof option.value) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              std::string("cannot set ") + option.text + " on the data socket");
    }
  }
}

}  // namespace lumaportd
