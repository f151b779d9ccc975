// The control socket's file: taking over a stale one, refusing to steal one
// a live daemon listens on, and binding with mode 0600 from the first moment,
// in a folder that only this daemon's user can write.
#pragma once

#include <stdexcept>
#include <string>

namespace lumaportd {

struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws StartError when users other than this daemon's can write to the
// folder of the socket `path`: they could plant files beside it, such as the
// kernel record, or put their own socket in its place. A missing folder is
// made by clearSocketPath; root's folders are trusted.
void checkSocketFolder(const std::string& path);

// Makes `path` free to bind: removes a socket file nobody listens on, creates
// the parent directory (mode 0755) when missing. Throws StartError when a
// daemon listens there or the path is something other than a socket.
void clearSocketPath(const std::string& path);

// A listening unix stream socket bound to `path`, created under umask 077 so
// that the file never exists with a wider mode. Throws StartError.
int bindControlSocket(const std::string& path);

}  // namespace lumaportd
