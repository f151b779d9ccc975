#include "kernel/sysfs_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace lumaportd {

int writeSysfs(const std::filesystem::path& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t written = ::write(fd, text.data(), text.size());
  int error = written < 0 ? errno : 0;
  // A short write would be the kernel taking part of a value: never seen,
  // but not to be mistaken for success.
  if (written >= 0 && static_cast<size_t>(written) != text.size()) error = EIO;
  ::close(fd);
  return error;
}

std::optional<std::string> readSysfs(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace lumaportd
