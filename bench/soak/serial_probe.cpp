#include "serial_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "device_file.h"
#include "monotonic.h"
#include "probe_outcome.h"
#include "sequence_checker.h"

namespace soak {

namespace {
constexpr double kRecordsPerSecond = 100;

bool makeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  return tcflush(fd, TCIOFLUSH) == 0;
}

// One direction: records written into `from`, read and checked at `to`.
struct Direction {
  Direction(const std::string& stream, int from, int to)
      : stream(stream), from(from), to(to), checker(stream) {}
  std::string stream;
  int from;
  int to;
  SequenceChecker checker;
  std::uint64_t sent = 0;
  std::string pending;
  unsigned long long bytes = 0;
};

bool gone(ssize_t done) {
  return done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}
}  // namespace

int runSerialProbe(const SerialProbeRequest& request) {
  DeviceFile gadget(request.gadgetTty, O_RDWR | O_NOCTTY | O_NONBLOCK);
  DeviceFile host(request.hostTty, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (!gadget.open() || !host.open() || !makeRaw(gadget.fd()) || !makeRaw(host.fd())) {
    std::printf("serial %s gone: cannot open its ends\n", request.name.c_str());
    return kProbeIncomplete;
  }
  Direction ways[] = {{request.name + ".up", host.fd(), gadget.fd()},
                      {request.name + ".down", gadget.fd(), host.fd()}};
  const double start = monotonicSeconds();
  bool lostDevice = false;
  for (;;) {
    const double now = monotonicSeconds() - start;
    const bool sending = now < request.seconds;
    bool done = !sending;
    for (Direction& way : ways) {
      const auto due =
          static_cast<std::uint64_t>(std::min(now, request.seconds) * kRecordsPerSecond);
      for (; way.sent < due; ++way.sent)
        way.pending += SequenceChecker::record(way.stream, way.sent);
      done = done && way.pending.empty() && way.checker.next() >= way.sent;
    }
    if (done || now > request.seconds + request.drain) break;
    pollfd watched[2] = {{gadget.fd(), POLLIN, 0}, {host.fd(), POLLIN, 0}};
    for (pollfd& one : watched)
      for (Direction& way : ways)
        if (way.from == one.fd && !way.pending.empty()) one.events |= POLLOUT;
    ::poll(watched, 2, 10);
    for (Direction& way : ways) {
      if (!way.pending.empty()) {
        const ssize_t wrote = ::write(way.from, way.pending.data(), way.pending.size());
        if (wrote > 0) way.pending.erase(0, static_cast<std::size_t>(wrote));
        lostDevice = lostDevice || gone(wrote);
      }
      char buffer[4096];
      const ssize_t got = ::read(way.to, buffer, sizeof buffer);
      if (got > 0) {
        way.checker.feed(buffer, static_cast<std::size_t>(got));
        way.bytes += static_cast<unsigned long long>(got);
      }
      lostDevice = lostDevice || gone(got);
    }
    if (lostDevice) break;
  }
  int outcome = kProbeClean;
  unsigned long long bytes = 0;
  std::string trouble;
  for (Direction& way : ways) {
    const SequenceChecker& checker = way.checker;
    bytes += way.bytes;
    if (checker.doubled() || checker.corrupted())
      outcome = kProbeDamaged;
    else if ((checker.lost() || checker.next() < way.sent) && outcome == kProbeClean)
      outcome = kProbeIncomplete;
    if (trouble.empty()) trouble = checker.firstTrouble();
    std::printf("serial %s sent %llu received %llu lost %llu doubled %llu corrupted %llu\n",
                way.stream.c_str(), static_cast<unsigned long long>(way.sent),
                static_cast<unsigned long long>(checker.accepted()),
                static_cast<unsigned long long>(checker.lost() +
                                                (way.sent - std::min(way.sent, checker.next()))),
                static_cast<unsigned long long>(checker.doubled()),
                static_cast<unsigned long long>(checker.corrupted()));
  }
  std::printf("checked %s bytes %llu%s%s%s\n", request.name.c_str(), bytes,
              lostDevice ? " (the device went)" : "", trouble.empty() ? "" : ": ", trouble.c_str());
  return lostDevice && outcome == kProbeClean ? kProbeIncomplete : outcome;
}

}  // namespace soak
