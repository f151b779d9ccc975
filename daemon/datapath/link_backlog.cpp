/*
 * Compares only the socket's never-sent bytes with the threshold; bytes in flight, awaiting
 * acknowledgement, don't count.
 */
#include "datapath/link_backlog.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace lumaportd {

bool linkHasBacklog(int socket) {
  int unsent = 0;
  if (::ioctl(socket, SIOCOUTQNSD, &unsent) != 0) return false;
  return static_cast<size_t>(unsent) >= kLinkBacklogBytes;
}

}  // namespace lumaportd
