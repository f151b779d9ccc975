#include "detach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumaportd {

void detach(boost::asio::io_context& io) {
  io.notify_fork(boost::asio::io_context::fork_prepare);
  pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child > 0) ::_exit(0);
  ::setsid();
  io.notify_fork(boost::asio::io_context::fork_child);
  if (::chdir("/") != 0) {
    // Staying in the start directory only keeps it busy; not worth failing.
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
}

}  // namespace lumaportd
