/*
 * Checks the options that tuneDataSocket() sets by reading them back from the kernel on a
 * connected TCP socket, for several grace times. A unix socket then provokes a refusal, to check
 * the error.
 */
#include "datapath/socket_tuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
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

// A failed read is recorded as a test failure and gives -1.
int readOption(int fd, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, option, &value, &size), 0);
  return value;
}

// What getsockopt reads back after tuning for a grace time: without one, a
// dead peer shows within about 10 s; with one, at about the grace time.
struct Tuning {
  int grace;
  // Idle time and interval are in seconds like the grace time, but the user timeout is in
  // milliseconds.
  int idle, interval, probes, userTimeout;
};

TEST(SocketTuningTest, DeadPeerIsNoticedAtAboutTheGraceTime) {
  // Idle time plus interval times probes comes near the grace time: 5 + 5 * 11 = 60, while 62
  // rounds up to 12 probes and 65 s. Without a grace time it is 3 + 2 * 3 = 9 s.
  const Tuning tunings[] = {
      {0, 3, 2, 3, 10000},
      {1, 1, 1, 1, 1000},
      {60, 5, 5, 11, 60000},
      {62, 5, 5, 12, 62000},
      // More probes than 127 the kernel refuses: the user timeout decides.
      {3600, 5, 5, 127, 3600000},
  };
  for (const Tuning& tuning : tunings) {
    test::StreamPair connection = test::tcpLoopbackPair();
    tuneDataSocket(connection.a, std::chrono::seconds(tuning.grace));
    const ExpectedOption expected[] = {
        {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, tuning.idle},
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, tuning.interval},
        {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, tuning.probes},
        {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, tuning.userTimeout},
    };
    for (const ExpectedOption& option : expected) {
      EXPECT_EQ(readOption(connection.a, option.level, option.option), option.value)
          << option.name << " with grace " << tuning.grace;
    }
  }
}

TEST(SocketTuningTest, RefusedOptionIsNamedInTheError) {
  test::StreamPair local = test::unixPair();
  try {
    tuneDataSocket(local.a, std::chrono::seconds(60));
    FAIL() << "a unix socket took TCP options";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EOPNOTSUPP);
    EXPECT_STREQ(error.what(),
                 "cannot set TCP_NODELAY on the data socket: Operation not supported");
  }
}

}  // namespace
}  // namespace lumaportd
