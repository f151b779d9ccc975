#include "datapath/link_backlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "emulation.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

// Fills `fd` (made non-blocking) until it takes no more.
void fill(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(64 << 10, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
}

TEST(LinkBacklogTest, FollowsWhatTheSocketHasYetToSend) {
  SKIP_UNDER_EMULATOR("qemu-user does not pass the ioctl SIOCOUTQNSD on to the kernel");
  test::StreamPair connection = test::tcpLoopbackPair();
  EXPECT_FALSE(linkHasBacklog(connection.a));
  // A peer that reads nothing closes its window: the rest waits unsent.
  fill(connection.a);
  EXPECT_TRUE(linkHasBacklog(connection.a));
  // Once the peer reads, the socket sends the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[1 << 16];
  while (linkHasBacklog(connection.a) && std::chrono::steady_clock::now() < deadline) {
    if (::read(connection.b, buffer, sizeof buffer) <= 0) break;
  }
  EXPECT_FALSE(linkHasBacklog(connection.a));
}

TEST(LinkBacklogTest, ASocketThatCannotTellHasNone) {
  test::StreamPair pair = test::unixPair();
  fill(pair.a);
  EXPECT_FALSE(linkHasBacklog(pair.a));
  EXPECT_FALSE(linkHasBacklog(-1));
}

}  // namespace
}  // namespace lumaportd
