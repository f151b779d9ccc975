/*
 * Adds O_NONBLOCK to a descriptor's status flags, reading them first because F_SETFL replaces the
 * whole set and would otherwise clear the others.
 */
#include "datapath/non_blocking.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace lumaportd {

void makeNonBlocking(int fd, const char* name) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            std::string("cannot make the relay's ") + name + " non-blocking");
  }
}

}  // namespace lumaportd
