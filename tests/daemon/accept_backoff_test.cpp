/*
 * Checks how long the daemon rests after a failed accept: errors that mean descriptors or memory
 * ran out double the wait from 100 ms up to 2000 ms, while errors that concern one connection give
 * 0.
 */
#include "accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace lumaportd {
namespace {

using std::chrono::milliseconds;

boost::system::error_code failure(int number) {
  return boost::system::error_code(number, boost::system::system_category());
}

TEST(AcceptBackoff, RestsLongerAfterEachExhaustionUpToTwoSeconds) {
  AcceptBackoff backoff;
  std::vector<milliseconds> waits;
  for (int number : {EMFILE, ENFILE, ENOBUFS, ENOMEM, EMFILE, EMFILE, EMFILE}) {
    waits.push_back(backoff.failed(failure(number)));
  }
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200),
                                              milliseconds(400), milliseconds(800),
                                              milliseconds(1600), milliseconds(2000),
                                              milliseconds(2000)}));
  // A success ends the run of failures, so the next exhaustion starts over at 100 ms instead of
  // staying at the cap.
  backoff.succeeded();
  EXPECT_EQ(backoff.failed(failure(EMFILE)), milliseconds(100));
}

TEST(AcceptBackoff, AFailureOfOneConnectionCostsNoWait) {
  AcceptBackoff backoff;
  for (int number : {ECONNABORTED, EPROTO, EPERM, EINTR}) {
    EXPECT_EQ(backoff.failed(failure(number)), milliseconds(0)) << number;
  }
  // The zero waits above did not advance the doubling.
  EXPECT_EQ(backoff.failed(failure(EMFILE)), milliseconds(100));
}

}  // namespace
}  // namespace lumaportd
