// Options for the TCP connection that carries a device's traffic, set before
// the kernel or a relay takes it over, so a dead peer is noticed in ~10 s.
#pragma once

namespace lumaportd {

// Turns Nagle off (USB requests are small and wait for their answers), and
// makes the kernel give up on a silent or unresponsive peer: keepalive probes
// after 3 s of silence, every 2 s, 3 of them; unacknowledged data after 10 s.
// Throws std::system_error naming the option that could not be set.
void tuneDataSocket(int fd);

}  // namespace lumaportd
