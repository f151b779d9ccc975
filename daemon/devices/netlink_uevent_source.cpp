#include "devices/netlink_uevent_source.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace lumaportd {

namespace {
// The multicast group the kernel sends uevents to (udevd resends on group 2).
constexpr unsigned kKernelGroup = 1;
}  // namespace

NetlinkUeventSource::NetlinkUeventSource(boost::asio::io_context& io, Logger& logger)
    : logger_(logger), socket_(io) {}

void NetlinkUeventSource::start(Handler handler) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    NETLINK_KOBJECT_UEVENT);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "netlink socket");
  // A hub plugged in brings a burst of events; a small queue would drop some.
  // Root may raise the limit; others get what the system allows.
  const int queue = 1 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "netlink bind");
  }
  socket_.assign(fd);
  handler_ = std::move(handler);
  waitNext();
}

void NetlinkUeventSource::stop() {
  boost::system::error_code ignored;
  socket_.close(ignored);
  handler_ = nullptr;
}

void NetlinkUeventSource::waitNext() {
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                     [this](const boost::system::error_code& error) {
                       if (error || !socket_.is_open()) return;
                       readAll();
                       if (socket_.is_open()) waitNext();
                     });
}

void NetlinkUeventSource::readAll() {
  for (;;) {
    sockaddr_nl sender{};
    socklen_t size = sizeof sender;
    ssize_t n = ::recvfrom(socket_.native_handle(), buffer_.data(), buffer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&sender), &size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {
      // The kernel dropped events while the loop was busy.
      logger_.warning("missed USB hotplug events: the kernel's queue overflowed");
      continue;
    }
    if (n < 0) return;
    // Port 0 is the kernel; anything else is a process pretending to be it.
    if (sender.nl_pid != 0) continue;
    std::optional<Uevent> event = parseUevent(buffer_.data(), static_cast<size_t>(n));
    if (event && handler_) handler_(*event);
  }
}

}  // namespace lumaportd
