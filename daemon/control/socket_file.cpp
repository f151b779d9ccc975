/*
 * Prepares and opens the unix socket that front-ends connect to. checkSocketFolder judges the
 * folder, clearSocketPath then makes a missing folder or removes a dead socket file, and
 * bindControlSocket binds and listens. bind fails on a path that exists, so clearing has to come
 * first. Failures are thrown as StartError.
 */
#include "control/socket_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lumaportd {

namespace {

std::string reason() { return std::strerror(errno); }

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the closing zero: with its 108 bytes on Linux, a path of 107
  // characters fits and one of 108 is refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    throw StartError("socket path '" + path + "' is empty or too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether something accepts connections on the socket file at `path`.
bool someoneListens(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw StartError("cannot create a socket: " + reason());
  // Connecting tells a live socket from a dead one: the file outlives the process that listened on
  // it, but then refuses connections.
  bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return live;
}

}  // namespace

void checkSocketFolder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw StartError("cannot use " + folder.string() + ": " + reason());
  }
  const bool othersOwnIt = info.st_uid != ::geteuid() && info.st_uid != 0;
  // Either write bit is enough to refuse: 0775 & 0022 leaves 0020, while 0755 & 0022 leaves 0.
  if (othersOwnIt || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw StartError("cannot use the folder " + folder.string() +
                     " for the control socket: users other than this daemon's can write to it");
  }
}

void clearSocketPath(const std::string& path) {
  const sockaddr_un address = addressOf(path);
  struct stat info {};
  // lstat does not follow a symbolic link, so a link here is refused below as not a socket, even
  // when it points to one.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) throw StartError("cannot use " + path + ": " + reason());
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // Makes one level only: a missing grandparent ends in the error below.
    if (!parent.empty() && ::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      throw StartError("cannot create " + parent.string() + ": " + reason());
    }
    return;
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw StartError(path + " exists and is not a socket; not replacing it");
  }
  if (someoneListens(address)) {
    throw StartError("another daemon is already listening on " + path);
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw StartError("cannot remove the stale socket " + path + ": " + reason());
  }
}

int bindControlSocket(const std::string& path) {
  const sockaddr_un address = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw StartError("cannot create a socket: " + reason());
  mode_t previous = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindErrno = errno;
  ::umask(previous);
  // bind gave 0700 under that umask; the socket needs no execute bit.
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is made before close and unlink, which may change errno.
    std::string text = std::strerror(bound != 0 ? bindErrno : errno);
    ::close(fd);
    // Without a successful bind, a file at this path is not ours to remove.
    if (bound == 0) ::unlink(path.c_str());
    throw StartError("cannot listen on " + path + ": " + text);
  }
  return fd;
}

}  // namespace lumaportd
