#include "discovery/asio_avahi_poll.h"

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <system_error>

namespace asio = boost::asio;

// A watch waits on a duplicate of Avahi's descriptor: D-Bus watches one
// socket twice (reading and writing), and the reactor takes each descriptor
// only once. Avahi owns the watch through `self`; a pending wait keeps it
// alive past watch_free until its handler has run.
struct AvahiWatch : std::enable_shared_from_this<AvahiWatch> {
  AvahiWatch(asio::io_context& io, int fd, AvahiWatchEvent wanted, AvahiWatchCallback callback,
             void* userdata)
      : fd(fd), wanted(wanted), callback(callback), userdata(userdata), descriptor(io) {
    const int copy = ::dup(fd);
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
    descriptor.assign(copy);
  }

  // Starts a wait for each wanted direction that has none pending.
  void arm() {
    if ((wanted & AVAHI_WATCH_IN) && !readPending) {
      readPending = true;
      descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                            [keep = shared_from_this()](const boost::system::error_code& error) {
                              keep->readPending = false;
                              keep->ready(error);
                            });
    }
    if ((wanted & AVAHI_WATCH_OUT) && !writePending) {
      writePending = true;
      descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                            [keep = shared_from_this()](const boost::system::error_code& error) {
                              keep->writePending = false;
                              keep->ready(error);
                            });
    }
  }

  // Asks poll(2) what has happened, as the reactor does not say whether a
  // wake-up was a hang-up or an error, and a wait may outlive its event.
  void ready(const boost::system::error_code& error) {
    if (error || !self) return;
    pollfd entry{fd, static_cast<short>(wanted), 0};
    const int seen = ::poll(&entry, 1, 0) == 1 ? entry.revents & (wanted | POLLERR | POLLHUP) : 0;
    if (seen != 0) {
      happened = static_cast<AvahiWatchEvent>(seen);
      callback(this, fd, happened, userdata);
      happened = static_cast<AvahiWatchEvent>(0);
    }
    if (self) arm();
  }

  int fd;
  AvahiWatchEvent wanted;
  AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
  AvahiWatchCallback callback;
  void* userdata;
  asio::posix::stream_descriptor descriptor;
  bool readPending = false;
  bool writePending = false;
  std::shared_ptr<AvahiWatch> self;
};

// Avahi gives wall-clock deadlines; the timer runs on the steady clock from
// the distance to them. `generation` tells a stale expiry from the current one.
struct AvahiTimeout : std::enable_shared_from_this<AvahiTimeout> {
  AvahiTimeout(asio::io_context& io, AvahiTimeoutCallback callback, void* userdata)
      : callback(callback), userdata(userdata), timer(io) {}

  void set(const timeval* deadline) {
    ++generation;
    timer.cancel();
    if (deadline == nullptr) return;
    timeval now;
    ::gettimeofday(&now, nullptr);
    const auto delay = std::chrono::seconds(deadline->tv_sec - now.tv_sec) +
                       std::chrono::microseconds(deadline->tv_usec - now.tv_usec);
    timer.expires_after(std::max(delay, decltype(delay)::zero()));
    timer.async_wait(
        [keep = shared_from_this(), current = generation](const boost::system::error_code& error) {
          if (error || !keep->self || current != keep->generation) return;
          keep->callback(keep.get(), keep->userdata);
        });
  }

  AvahiTimeoutCallback callback;
  void* userdata;
  asio::steady_timer timer;
  unsigned generation = 0;
  std::shared_ptr<AvahiTimeout> self;
};

namespace lumaportd {

namespace {

asio::io_context& ioOf(const AvahiPoll* api) {
  return *static_cast<asio::io_context*>(api->userdata);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event,
                     AvahiWatchCallback callback, void* userdata) {
  try {
    auto watch = std::make_shared<AvahiWatch>(ioOf(api), fd, event, callback, userdata);
    watch->self = watch;
    watch->arm();
    return watch.get();
  } catch (const std::exception&) {
    return nullptr;  // Avahi reports the failure to create its object
  }
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
  watch->wanted = event;
  watch->arm();
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

void watchFree(AvahiWatch* watch) {
  boost::system::error_code ignored;
  watch->descriptor.close(ignored);
  watch->self.reset();
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* deadline,
                         AvahiTimeoutCallback callback, void* userdata) {
  auto timeout = std::make_shared<AvahiTimeout>(ioOf(api), callback, userdata);
  timeout->self = timeout;
  timeout->set(deadline);
  return timeout.get();
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* deadline) { timeout->set(deadline); }

void timeoutFree(AvahiTimeout* timeout) {
  timeout->timer.cancel();
  timeout->self.reset();
}

}  // namespace

AsioAvahiPoll::AsioAvahiPoll(asio::io_context& io)
    : api_{&io,       watchNew,   watchUpdate,   watchGetEvents,
           watchFree, timeoutNew, timeoutUpdate, timeoutFree} {}

}  // namespace lumaportd
