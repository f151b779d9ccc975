// packet_capture: writes every frame seen on one network interface to a file,
// for the scenarios that look at what crosses the wire. No file format: the
// frames' bytes follow each other, so that grep finds what they carried.
//
//   packet_capture INTERFACE FILE
//       captures until SIGTERM or SIGINT, then prints "FRAMES BYTES DROPPED"
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;

void onSignal(int) { stopping = 1; }

int fail(const char* what) {
  std::fprintf(stderr, "packet_capture: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: packet_capture INTERFACE FILE\n");
    return 2;
  }
  // Without SA_RESTART a signal ends the blocking receive.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const unsigned index = if_nametoindex(argv[1]);
  if (index == 0) return fail(argv[1]);
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return fail("AF_PACKET socket");
  // A large queue: under emulation the reader falls behind in bursts.
  const int queue = 64 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return fail(argv[2]);

  std::vector<char> frame(1 << 17);
  unsigned long long frames = 0, bytes = 0;
  // Ready: the scenario may start the traffic now.
  std::printf("capturing on %s\n", argv[1]);
  std::fflush(stdout);
  while (!stopping) {
    const ssize_t got = ::recv(fd, frame.data(), frame.size(), MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("recv");
    }
    const size_t kept = std::min(static_cast<size_t>(got), frame.size());
    if (std::fwrite(frame.data(), 1, kept, out) != kept) return fail("write");
    ++frames;
    bytes += kept;
  }
  tpacket_stats stats{};
  socklen_t size = sizeof stats;
  ::getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &size);
  if (std::fclose(out) != 0) return fail("close");
  std::printf("%llu %llu %u\n", frames, bytes, stats.tp_drops);
  return 0;
}
