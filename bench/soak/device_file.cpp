/*
 * Opens the path close-on-exec and closes it on destruction; a failed open leaves fd_ negative.
 */
#include "device_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace soak {

DeviceFile::DeviceFile(const std::string& path, int flags)
    : path_(path), fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}

DeviceFile::~DeviceFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace soak
