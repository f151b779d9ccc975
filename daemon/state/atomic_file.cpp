/*
 * Reads whole files into strings and replaces files by writing a temporary one and renaming it.
 * The two readers share one read loop and differ in what they demand of the file before it.
 * Replacement goes strictly in order: directories, temporary file, content, fsync, close, rename,
 * fsync of the directory. A missing file gives an empty optional; other system call failures
 * become std::system_error made from errno.
 */
#include "state/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before another call can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and closes nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void writeAll(int fd, const std::string& content, const std::string& path) {
  size_t done = 0;
  while (done < content.size()) {
    // write() may take less than asked: if 60 of 100 bytes go, the next round starts at offset 60
    // with 40 left.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write " + path);
    done += static_cast<size_t>(n);
  }
}

std::string readAll(int fd, const std::string& path) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + path);
    // Only a read of 0 bytes means the end; a short read just leads to another. A file of 100000
    // bytes needs at least two reads with data before it.
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open " + path);
  }
  return readAll(fd.get(), path);
}

std::optional<std::string> readOwnedFile(const std::string& path, uid_t owner) {
  // Not blocked by a FIFO, not led elsewhere by a symbolic link.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw UntrustedFile("it is a symbolic link");
    fail("cannot open " + path);
  }
  struct stat info {};
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) fail("cannot read " + path);
  if (!S_ISREG(info.st_mode)) throw UntrustedFile("it is not a regular file");
  if (info.st_uid != owner) {
    throw UntrustedFile("it belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                        std::to_string(owner));
  }
  // Mode 0644 passes, 0664 does not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw UntrustedFile("users other than its owner can write to it");
  }
  return readAll(fd.get(), path);
}

void replaceFile(const std::string& path, const std::string& content) {
  fs::path target(path);
  fs::path dir = target.parent_path();
  // A bare file name has no parent path; the current directory stands in for it.
  if (dir.empty()) dir = ".";
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    // Creates each level from the top, so a/b/c tries a, a/b and a/b/c; levels that exist are
    // passed over.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("cannot create " + made.string());
    }
  }
  // The temporary file shares the target's directory because rename() cannot cross file systems.
  // For state it is .state. plus six characters that mkostemp fills in.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600 whatever the umask.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("cannot create a temporary file in " + dir.string());
  temp = name.data();
  try {
    writeAll(fd.get(), content, temp);
    // The data must be on disk before the rename, or a power cut could leave the new name on
    // incomplete content.
    if (::fsync(fd.get()) != 0) fail("cannot sync " + temp);
    // Closed by hand to see its error, and released first so that the destructor does not close it
    // again.
    if (::close(fd.release()) != 0) fail("cannot close " + temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace " + path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // The rename is an entry in the directory, which needs its own fsync to survive a power cut.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0 || ::fsync(dirFd.get()) != 0) fail("cannot sync " + dir.string());
}

}  // namespace lumaportd
