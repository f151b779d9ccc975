// Whether the link, rather than the relay, holds a session's bytes back. A
// write succeeds into a large send buffer long after the link fell behind,
// so a socket that never fills does not show a slow link that carries
// request-sized answers; the bytes the socket has yet to send do.
#pragma once

#include <cstddef>

namespace lumaportd {

// Unsent bytes in a TCP socket beyond which the link counts as behind: a
// quarter of a USB/IP answer of 1 MiB, more than a fast link leaves unsent
// for a moment.
constexpr size_t kLinkBacklogBytes = 256 << 10;

// Whether `socket` holds at least kLinkBacklogBytes not yet sent; false for a
// socket that cannot tell (not TCP).
bool linkHasBacklog(int socket);

}  // namespace lumaportd
