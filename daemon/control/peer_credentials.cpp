/*
 * Asks the kernel who is at the other end instead of the peer itself, and gives no user id when
 * the answer fails or has an unexpected size.
 */
#include "control/peer_credentials.h"

#include <sys/socket.h>

namespace lumaportd {

std::optional<uid_t> peerUid(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool isAdmittedPeer(uid_t peer, uid_t daemonUser) {
  return peer == 0 || peer == daemonUser;
}

}  // namespace lumaportd
