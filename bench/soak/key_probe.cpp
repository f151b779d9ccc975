/*
 * Drives both ends of a keyboard in one loop: it writes press and release reports as they fall due
 * and feeds the resulting input events to a KeyCounter. Both descriptors are non-blocking, so
 * neither end holds up the other. Stale events are drained first, since the counter expects the
 * cycle to start at a. Once the time is up, the loop waits for the last releases, for about drain
 * seconds at most.
 */
#include "key_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "device_file.h"
#include "key_counter.h"
#include "monotonic.h"
#include "probe_outcome.h"

namespace soak {

namespace {
constexpr double kPressesPerSecond = 10;
// a..z: the boot keyboard's usages 4-29 and the input layer's codes for them.
constexpr std::array<int, 26> kEventCodes = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

// A non-blocking call also fails when there is nothing to read or no room to write, which does not
// mean a lost device.
bool gone(ssize_t done) {
  return done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}
}  // namespace

int runKeyProbe(const KeyProbeRequest& request) {
  DeviceFile hidg(request.hidg, O_RDWR | O_NONBLOCK);
  DeviceFile event(request.event, O_RDONLY | O_NONBLOCK);
  if (!hidg.open() || !event.open()) {
    std::printf("keys %s gone: cannot open its ends\n", request.name.c_str());
    return kProbeIncomplete;
  }
  // A report an earlier round left in the gadget's queue arrives first: a
  // release behind it, and half a second of events thrown away, settle it.
  const unsigned char release[8] = {};
  pollfd writable = {hidg.fd(), POLLOUT, 0};
  if (::poll(&writable, 1, 5000) == 1) (void)!::write(hidg.fd(), release, sizeof release);
  for (const double settle = monotonicSeconds() + 0.5; monotonicSeconds() < settle;) {
    input_event stale{};
    pollfd readable = {event.fd(), POLLIN, 0};
    if (::poll(&readable, 1, 50) == 1 && ::read(event.fd(), &stale, sizeof stale) < 0 &&
        errno != EAGAIN)
      break;
  }
  KeyCounter counter(std::vector<int>(kEventCodes.begin(), kEventCodes.end()));
  std::size_t reports = 0;  // written: a press on even numbers, a release on odd
  const double start = monotonicSeconds();
  bool lostDevice = false;
  for (;;) {
    const double now = monotonicSeconds() - start;
    // Whole presses only, two reports each: at 1.25 s, 12 presses and so 24 reports are due, which
    // keeps a release due along with its press.
    const auto due =
        2 * static_cast<std::size_t>(std::min(now, request.seconds) * kPressesPerSecond);
    if (now >= request.seconds && reports == due && counter.releases() >= reports / 2) break;
    if (now > request.seconds + request.drain) break;
    // With no report due, asking for POLLOUT would make poll return at once and the loop spin.
    pollfd watched[2] = {{event.fd(), POLLIN, 0},
                         {hidg.fd(), static_cast<short>(reports < due ? POLLOUT : 0), 0}};
    ::poll(watched, 2, 10);
    if (reports < due) {
      unsigned char report[8] = {};
      // Report 0 carries usage 4 (a), report 2 carries 5 (b) and report 52 is back at 4; odd
      // reports stay all zero, which releases the key.
      if (reports % 2 == 0) report[2] = static_cast<unsigned char>(4 + (reports / 2) % 26);
      const ssize_t wrote = ::write(hidg.fd(), report, sizeof report);
      // A refused report is not counted, so the next pass tries the same one again.
      if (wrote == sizeof report) ++reports;
      lostDevice = lostDevice || gone(wrote);
    }
    input_event key{};
    ssize_t got;
    while ((got = ::read(event.fd(), &key, sizeof key)) == sizeof key) {
      if (key.type != EV_KEY || key.value == 2) continue;  // 2: the input layer's own repeat
      if (key.value == 1)
        counter.pressed(key.code);
      else
        counter.released(key.code);
    }
    lostDevice = lostDevice || gone(got);
    if (lostDevice) break;
  }
  const std::size_t presses = reports / 2 + reports % 2;
  // The counter sees a gap only when a later key arrives, so presses missing at the end are added
  // here: 100 written, 97 counted and 2 lost give 5.
  std::printf("keys %s pressed %zu counted %zu lost %zu doubled %zu wrong %zu%s%s%s\n",
              request.name.c_str(), presses, counter.presses(),
              counter.lost() + (presses - std::min(presses, counter.presses())), counter.doubled(),
              counter.wrong(), lostDevice ? " (the device went)" : "", counter.clean() ? "" : ": ",
              counter.firstTrouble().c_str());
  std::printf("checked %s bytes %zu\n", request.name.c_str(), reports * 8);
  if (counter.doubled() || counter.wrong()) return kProbeDamaged;
  if (lostDevice || counter.lost() || counter.presses() < presses ||
      counter.releases() < reports / 2)
    return kProbeIncomplete;
  return kProbeClean;
}

}  // namespace soak
