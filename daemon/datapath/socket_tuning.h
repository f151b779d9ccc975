// Options for the TCP connection that carries a device's traffic, set before
// the kernel or a relay takes it over, so that a dead peer is noticed in
// about the daemon's grace time (about 10 s with none).
#pragma once

#include <chrono>

namespace lumaportd {

// Turns Nagle off (USB requests are small and wait for their answers), and
// makes the kernel give up on a silent or unresponsive peer. With `grace` 0:
// keepalive probes after 3 s of silence, every 2 s, 3 of them; unacknowledged
// data after 10 s. Otherwise both after `grace` (probes every 5 s at most).
// Throws std::system_error naming the option that could not be set.
void tuneDataSocket(int fd, std::chrono::seconds grace);

}  // namespace lumaportd
