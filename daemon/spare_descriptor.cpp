/*
 * Opens /dev/null as the reserve and closes it again; fd_ is -1 while none is held, so nothing is
 * closed twice.
 */
#include "spare_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace lumaportd {

SpareDescriptor::SpareDescriptor() { restore(); }

SpareDescriptor::~SpareDescriptor() { release(); }

bool SpareDescriptor::release() {
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  return true;
}

bool SpareDescriptor::restore() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

}  // namespace lumaportd
