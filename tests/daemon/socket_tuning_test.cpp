#include "datapath/socket_tuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <system_error>

#include "stream_sockets.h"

namespace lumaportd {
namespace {

struct ExpectedOption {
  const char* name;
  int level;
  int option;
  int value;
};

int readOption(int fd, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, option, &value, &size), 0);
  return value;
}

TEST(SocketTuningTest, DeadPeerIsNoticedWithinTenSeconds) {
  test::StreamPair connection = test::tcpLoopbackPair();
  tuneDataSocket(connection.a);
  const ExpectedOption expected[] = {
      {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
      {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
      {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 3},
      {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 2},
      {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 3},
      {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 10000},
  };
  for (const ExpectedOption& option : expected) {
    EXPECT_EQ(readOption(connection.a, option.level, option.option), option.value) << option.name;
  }
}

TEST(SocketTuningTest, RefusedOptionIsNamedInTheError) {
  test::StreamPair local = test::unixPair();
  try {
    tuneDataSocket(local.a);
    FAIL() << "a unix socket took TCP options";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EOPNOTSUPP);
    EXPECT_STREQ(error.what(),
                 "cannot set TCP_NODELAY on the data socket: Operation not supported");
  }
}

}  // namespace
}  // namespace lumaportd
