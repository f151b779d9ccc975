// The relays' reads and writes on a non-blocking socket: retried when a
// signal cuts them short, "nothing now" when the socket is empty or full, and
// a RelayError naming the socket when it fails.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace lumaportd {

// Writes what `pieces` gather to `fd`; 0 when the socket is full. Never
// raises SIGPIPE. Throws RelayError naming `name` when it fails.
size_t writePieces(int fd, iovec* pieces, int count, const char* name);
// Reads into `to`; -1 when the socket is empty, 0 at its end. Throws
// RelayError naming `name` when it fails.
ssize_t readSome(int fd, unsigned char* to, size_t room, const char* name);

}  // namespace lumaportd
