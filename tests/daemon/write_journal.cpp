/*
 * Lists finished writes under a directory tree. The constructor sets an inotify watch on each
 * directory and notes which path it stands for; take() empties the event queue and reads each
 * named file.
 */
#include "write_journal.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace lumaportd::test {

namespace fs = std::filesystem;

// Non-blocking, so that the read in take() fails once the queue is empty and ends its loop.
WriteJournal::WriteJournal(fs::path root)
    : root_(std::move(root)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  std::vector<fs::path> dirs = {root_};
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // Linked directories are left out, so a file is reported under its real directory.
    if (entry.is_directory() && !entry.is_symlink()) dirs.push_back(entry.path());
  }
  for (const fs::path& dir : dirs) {
    int watch = ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
    if (watch < 0) throw std::runtime_error("inotify_add_watch failed on " + dir.string());
    watched_[watch] = dir;
  }
}

WriteJournal::~WriteJournal() { ::close(fd_); }

std::vector<std::string> WriteJournal::take() {
  std::vector<std::string> writes;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Events vary in length: a fixed head, then `len` bytes of name.
      at += sizeof(inotify_event) + event->len;
      // Without a name there is no file to read.
      if (event->len == 0) continue;
      const fs::path file = watched_[event->wd] / event->name;
      // Closing a file opened for reading raises no close-after-write event, so take() does not
      // journal itself.
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      writes.push_back(file.lexically_relative(root_).string() + ": " + text);
    }
  }
  return writes;
}

}  // namespace lumaportd::test
