#include "rules/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rules/rule_line.h"
#include "sodium_init.h"

namespace lumaportd {

namespace {

// More than any password; the rest of a longer file is not read.
constexpr std::size_t kMostRead = 4096;

// Closes the descriptor however the reading ends.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string passwordDigest(const SecretText& password) {
  initSodium();
  static const Secret<crypto_generichash_KEYBYTES> key = [] {
    Secret<crypto_generichash_KEYBYTES> made;
    randombytes_buf(made.data(), made.size());
    return made;
  }();
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(password->data()), password->size(),
                     key.data(), key.size());
  return digest;
}

SecretText readPasswordFile(const std::string& path, uid_t owner) {
  auto fault = [&](const std::string& what) {
    return RuleError("password file " + path + ": " + what);
  };
  // Non-blocking, so that a FIFO put in its place cannot hold the daemon.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd() < 0) throw fault(std::string("cannot be read: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) {
    throw fault(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) throw fault("is not a regular file");
  if (status.st_uid != 0 && status.st_uid != owner) throw fault("is not owned by root");
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) throw fault("is open to group or others");
  std::string text(kMostRead, '\0');
  ssize_t got;
  do got = ::read(file.fd(), text.data(), text.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    wipe(text);
    throw fault(std::string("cannot be read: ") + std::strerror(errno));
  }
  const std::size_t end = std::min(text.find('\n'), static_cast<std::size_t>(got));
  // Shortening keeps the buffer: the wipe in keepSecret covers all of it.
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\0');
  text.resize(end);
  if (text.empty()) throw fault("is empty");
  return keepSecret(text);
}

}  // namespace lumaportd
