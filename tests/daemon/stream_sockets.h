// Connected stream sockets for data path tests, with blocking helpers that
// give up after 30 s instead of hanging a test whose relay went wrong.
#pragma once

#include <cstddef>
#include <string>

namespace lumaportd::test {

// Both ends of a connection; an end still held is closed on destruction.
struct StreamPair {
  StreamPair(int first, int second) : a(first), b(second) {}
  ~StreamPair();
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;
  // Hands end a (or b) to someone who closes it.
  int releaseA();
  int releaseB();

  int a;
  int b;
};

// An AF_UNIX socketpair.
StreamPair unixPair();
// A TCP connection over 127.0.0.1 on a free port.
StreamPair tcpLoopbackPair();

// Writes all of `bytes`; false when the socket fails or stays full for 30 s.
bool writeAll(int fd, const std::string& bytes);
// Reads exactly `size` bytes; fewer when the stream ends, fails or stalls.
std::string readExactly(int fd, size_t size);
// Reads until the stream ends; `ended` tells whether it did (not a stall).
std::string readToEnd(int fd, bool& ended);

// `size` bytes no codec can shrink, the same for the same `seed`.
std::string randomBytes(size_t size, unsigned seed);
// `size` bytes of text-like data that compresses about three times.
std::string compressibleBytes(size_t size, unsigned seed);

}  // namespace lumaportd::test
