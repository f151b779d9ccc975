#include "stranger_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "monotonic.h"
#include "probe_outcome.h"
#include "soak_random.h"

namespace soak {

namespace {
constexpr std::size_t kMostOpen = 48;

sockaddr_in addressOf(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}
}  // namespace

int runStrangerFlood(const FloodRequest& request) {
  if (request.ports.empty()) return kProbeUsage;
  SoakRandom random(request.seed);
  std::deque<int> open;
  unsigned long long connections = 0, refused = 0, bytes = 0;
  const sockaddr_in source = addressOf(request.source, 0);
  for (const double end = monotonicSeconds() + request.seconds; monotonicSeconds() < end;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    const timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const sockaddr_in target =
        addressOf(request.host, request.ports[random.between(0, request.ports.size() - 1)]);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      ++refused;
      ::close(fd);
      ::usleep(20000);
      continue;
    }
    ++connections;
    // A third stay silent; the others get up to 4 KiB of noise.
    if (random.between(0, 2) != 0) {
      unsigned char noise[4096];
      const std::size_t size = random.between(1, sizeof noise);
      for (std::size_t i = 0; i < size; ++i) noise[i] = static_cast<unsigned char>(random.next());
      const ssize_t sent = ::send(fd, noise, size, MSG_NOSIGNAL);
      if (sent > 0) bytes += static_cast<unsigned long long>(sent);
    }
    open.push_back(fd);
    while (open.size() > kMostOpen || (open.size() > 1 && random.between(0, 3) == 0)) {
      ::close(open.front());
      open.pop_front();
    }
    ::usleep(5000);
  }
  for (int fd : open) ::close(fd);
  std::printf("flood connections %llu refused %llu bytes %llu\n", connections, refused, bytes);
  return kProbeClean;
}

}  // namespace soak
