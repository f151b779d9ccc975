// Who may drive the daemon: the peer's user id from SO_PEERCRED, and the rule
// that only root and the daemon's own user are let in.
#pragma once

#include <sys/types.h>

#include <optional>

namespace lumaportd {

// The user id of the process at the other end of the unix socket `fd`.
std::optional<uid_t> peerUid(int fd);

// Root, or the user the daemon runs as.
bool isAdmittedPeer(uid_t peer, uid_t daemonUser);

}  // namespace lumaportd
