#include "datapath/kernel_pair.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace lumaportd {

namespace {

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A connected loopback TCP pair, or nothing when there is no loopback. The
// one connection accepted is checked to be this side's own: another local
// program could dial the listener first.
std::optional<KernelPair> tcpPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int relay = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int kernel = -1;
  if (relay >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      ::connect(relay, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    sockaddr_in own{}, peer{};
    socklen_t ownLength = sizeof own;
    ::getsockname(relay, reinterpret_cast<sockaddr*>(&own), &ownLength);
    for (int tries = 0; tries < 4 && kernel < 0; ++tries) {
      socklen_t peerLength = sizeof peer;
      kernel = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (kernel >= 0 && !sameAddress(own, peer)) {
        ::close(kernel);
        kernel = -1;
      }
    }
  }
  ::close(listener);
  if (kernel < 0) {
    if (relay >= 0) ::close(relay);
    return std::nullopt;
  }
  // The driver's small answers must not wait for an ack of the one before.
  const int on = 1;
  ::setsockopt(relay, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(kernel, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return KernelPair{relay, kernel};
}

}  // namespace

KernelPair makeKernelPair(bool counted) {
  if (counted) {
    if (std::optional<KernelPair> pair = tcpPair()) return *pair;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make a socketpair");
  }
  return KernelPair{ends[0], ends[1]};
}

std::optional<KernelSideCounts> countsOf(int relaySide) {
  tcp_info info{};
  socklen_t length = sizeof info;
  int unread = 0, unacknowledged = 0;
  if (::getsockopt(relaySide, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
      ::ioctl(relaySide, SIOCINQ, &unread) != 0 || ::ioctl(relaySide, SIOCOUTQ, &unacknowledged) != 0) {
    return std::nullopt;
  }
  // The relay's side dialled: its SYN is the first byte acknowledged.
  if (info.tcpi_bytes_acked == 0) return std::nullopt;
  // What was received less what waits to be read; what was acknowledged and
  // what waits for it.
  return KernelSideCounts{info.tcpi_bytes_received - static_cast<std::uint64_t>(unread),
                          info.tcpi_bytes_acked - 1 + static_cast<std::uint64_t>(unacknowledged)};
}

void catchUpWithTheKernel(int relaySide, SessionMemory::Counts& counts, std::size_t capacity) {
  std::optional<KernelSideCounts> kernel = countsOf(relaySide);
  if (!kernel) return;
  if (kernel->read < counts.appended || kernel->read - counts.acknowledged > capacity ||
      kernel->written < counts.delivered) {
    throw std::system_error(EPROTO, std::generic_category(),
                            "the kernel side's counts do not match the session's");
  }
  counts.appended = kernel->read;
  counts.delivered = kernel->written;
}

}  // namespace lumaportd
