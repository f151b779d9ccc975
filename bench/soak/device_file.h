#pragma once
// A file descriptor of a device under soak, closed with its owner.
#include <string>

namespace soak {

class DeviceFile {
 public:
  DeviceFile(const std::string& path, int flags);
  ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_;
};

}  // namespace soak
