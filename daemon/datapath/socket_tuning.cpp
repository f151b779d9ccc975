#include "datapath/socket_tuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace lumaportd {

namespace {

struct SocketOption {
  int level;
  int name;
  int value;
  const char* text;
};

// The longest wait between two keepalive probes under a grace time: a dead
// peer shows this much after the grace time at the latest.
constexpr int kLongestProbeGap = 5;
// The kernel refuses more keepalive probes than this.
constexpr int kMostProbes = 127;

// Keepalive covers an idle connection; the user timeout covers one whose
// data goes unacknowledged, which keepalive never probes. On Linux the user
// timeout also ends a connection whose keepalive probes go unanswered,
// whatever the probe count; the count still gives up at about the same time
// where the kernel lets it.
std::vector<SocketOption> dataSocketOptions(std::chrono::seconds grace) {
  int idle = 3, interval = 2, probes = 3, userTimeout = 10000;  // about 10 s without grace
  if (grace.count() > 0) {
    const int seconds = static_cast<int>(grace.count());
    idle = interval = std::min(kLongestProbeGap, seconds);
    probes = std::clamp((seconds - idle + interval - 1) / interval, 1, kMostProbes);
    userTimeout = seconds * 1000;
  }
  return {
      {IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY"},
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
      {IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, probes, "TCP_KEEPCNT"},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeout, "TCP_USER_TIMEOUT"},
  };
}

}  // namespace

void tuneDataSocket(int fd, std::chrono::seconds grace) {
  for (const SocketOption& option : dataSocketOptions(grace)) {
    if (::setsockopt(fd, option.level, option.name, &option.value, sizeof option.value) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              std::string("cannot set ") + option.text + " on the data socket");
    }
  }
}

}  // namespace lumaportd
