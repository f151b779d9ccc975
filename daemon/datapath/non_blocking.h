// Switches a relay's socket to non-blocking mode.
#pragma once

namespace lumaportd {

// Throws std::system_error naming the relay's `name` ("kernel side") when
// the flag cannot be set.
void makeNonBlocking(int fd, const char* name);

}  // namespace lumaportd
