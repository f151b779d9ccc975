// Avahi's watches and timeouts on an io_context: each callback comes with the
// events that happened, a watch can be changed or freed from its own
// callback, and one descriptor can be watched twice, as D-Bus does.
#include "discovery/asio_avahi_poll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace lumaportd {
namespace {

using namespace std::chrono_literals;

class AsioAvahiPollTest : public testing::Test {
 protected:
  // The tests watch fds_[0] and act on it from the other end, fds_[1].
  AsioAvahiPollTest() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~AsioAvahiPollTest() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // Runs the loop until `done` holds; a generous bound for a busy machine.
  bool runUntil(const std::function<bool()>& done) {
    // run_one_for() runs at most one handler, so `done` is checked after each. The 100 ms slices
    // let the deadline be checked even when nothing happens.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(100ms);
    return done();
  }

  // Runs every handler that is ready now, several rounds deep.
  void drain() {
    for (int round = 0; round < 10; ++round) {
      // An io_context that ran out of work is stopped, and poll() would do nothing until it is
      // restarted.
      io_.restart();
      io_.poll();
    }
  }

  // What one watch has reported, handed to record() as user data. It must outlive the watch;
  // `then` optionally acts on the watch from inside the callback.
  struct Seen {
    explicit Seen(const AvahiPoll* api) : api(api) {}
    const AvahiPoll* api;
    std::vector<AvahiWatchEvent> events;
    std::function<void(AvahiWatch*)> then;
  };

  static void record(AvahiWatch* watch, int, AvahiWatchEvent event, void* seen) {
    auto& self = *static_cast<Seen*>(seen);
    // Inside the callback the watch must report the same events as the argument. This is asked
    // before `then`, which may free the watch.
    EXPECT_EQ(self.api->watch_get_events(watch), event);
    self.events.push_back(event);
    if (self.then) self.then(watch);
  }

  boost::asio::io_context io_;
  // The order of these members matters: poll_ is built on io_ and goes before it, and api_ comes
  // from poll_.
  AsioAvahiPoll poll_{io_};
  const AvahiPoll* api_ = poll_.api();
  int fds_[2] = {-1, -1};
};

TEST_F(AsioAvahiPollTest, AWatchHearsInputUntilItIsFreedFromItsOwnCallback) {
  Seen seen{api_};
  seen.then = [this](AvahiWatch* watch) { api_->watch_free(watch); };
  api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, record, &seen);
  // Nothing has been written yet, so a callback here would be a false report of input.
  drain();
  EXPECT_TRUE(seen.events.empty());
  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  ASSERT_TRUE(runUntil([&] { return !seen.events.empty(); }));
  drain();  // the byte is still unread: a live watch would hear it again
  EXPECT_EQ(seen.events, std::vector<AvahiWatchEvent>{AVAHI_WATCH_IN});
}

TEST_F(AsioAvahiPollTest, OneDescriptorWatchedForReadingAndWritingAtOnce) {
  Seen reader{api_}, writer{api_};
  // No events are asked for any more, but the watch stays valid until it is freed. The socket
  // remains writable, so a watch left on would be called again and again.
  writer.then = [this](AvahiWatch* watch) { api_->watch_update(watch, AvahiWatchEvent(0)); };
  // Reading the byte ends the readiness; left unread, it would be reported again and break the
  // check for a single event.
  reader.then = [this](AvahiWatch*) {
    char byte;
    EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
  };
  AvahiWatch* in = api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, record, &reader);
  AvahiWatch* out = api_->watch_new(api_, fds_[0], AVAHI_WATCH_OUT, record, &writer);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(runUntil([&] { return !writer.events.empty(); }));
  // Written only after the writer was called and switched itself off, so the reader's watch must
  // survive that change to the other one on the same descriptor.
  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  ASSERT_TRUE(runUntil([&] { return !reader.events.empty(); }));
  drain();  // the writer was switched off in its callback: no more calls while writable
  EXPECT_EQ(reader.events, std::vector<AvahiWatchEvent>{AVAHI_WATCH_IN});
  EXPECT_EQ(writer.events, std::vector<AvahiWatchEvent>{AVAHI_WATCH_OUT});
  api_->watch_free(in);
  api_->watch_free(out);
}

TEST_F(AsioAvahiPollTest, AHangUpIsReportedAsSuch) {
  Seen seen{api_};
  // A hang-up does not go away, so the watch is freed at its first report.
  seen.then = [this](AvahiWatch* watch) { api_->watch_free(watch); };
  api_->watch_new(api_, fds_[0], AVAHI_WATCH_IN, record, &seen);
  ::shutdown(fds_[1], SHUT_RDWR);
  ASSERT_TRUE(runUntil([&] { return !seen.events.empty(); }));
  // Tested as a bit, because input may be reported together with the hang-up.
  EXPECT_TRUE(seen.events.front() & AVAHI_WATCH_HUP) << seen.events.front();
}

struct Fired {
  int count = 0;
  std::function<void(AvahiTimeout*)> then;
};

void countFired(AvahiTimeout* timeout, void* fired) {
  auto& self = *static_cast<Fired*>(fired);
  // Counted before `then` runs, so `then` sees the current call included and may free the timeout.
  ++self.count;
  if (self.then) self.then(timeout);
}

timeval fromNow(std::chrono::milliseconds delay) {
  timeval now;
  ::gettimeofday(&now, nullptr);
  // Avahi takes absolute times of day, so the delay is added to the clock and full seconds are
  // carried over. At 0.7 s past a second, 500 ms give 1200000 microseconds: one second more and
  // 200000 left.
  const long long micros = now.tv_usec + delay.count() * 1000;
  return {now.tv_sec + static_cast<time_t>(micros / 1000000),
          static_cast<suseconds_t>(micros % 1000000)};
}

TEST_F(AsioAvahiPollTest, ATimeoutFiresOnceAtItsTimeAndCanBeMovedOrDisabled) {
  Fired due, disabled, moved;
  // A time already past makes a timeout due as soon as the loop runs.
  const timeval past = fromNow(-1s);
  AvahiTimeout* once = api_->timeout_new(api_, &past, countFired, &due);
  AvahiTimeout* off = api_->timeout_new(api_, &past, countFired, &disabled);
  const timeval later = fromNow(1h);
  AvahiTimeout* move = api_->timeout_new(api_, &later, countFired, &moved);
  // A null time disables the timeout. Both updates come before the loop first runs, so neither
  // timeout has fired with its old time; the moved one would otherwise wait an hour.
  api_->timeout_update(off, nullptr);
  api_->timeout_update(move, &past);
  ASSERT_TRUE(runUntil([&] { return due.count > 0 && moved.count > 0; }));
  // Gives a second firing, or the disabled timeout, the chance to show before the counts are
  // checked.
  drain();
  EXPECT_EQ(due.count, 1);
  EXPECT_EQ(moved.count, 1);
  EXPECT_EQ(disabled.count, 0);
  for (AvahiTimeout* timeout : {once, off, move}) api_->timeout_free(timeout);
}

TEST_F(AsioAvahiPollTest, ATimeoutCanBeRenewedOrFreedFromItsOwnCallback) {
  Fired renewed, freed;
  renewed.then = [&](AvahiTimeout* timeout) {
    const timeval now = fromNow(0ms);
    // Calls 1 and 2 set the timeout again and call 3 does not, so the count must stop at 3.
    if (renewed.count < 3) api_->timeout_update(timeout, &now);
  };
  freed.then = [&](AvahiTimeout* timeout) { api_->timeout_free(timeout); };
  const timeval now = fromNow(0ms);
  AvahiTimeout* renewing = api_->timeout_new(api_, &now, countFired, &renewed);
  // The handle is not kept, because the callback frees the timeout; its count lives in `freed` and
  // can still be read.
  api_->timeout_new(api_, &now, countFired, &freed);
  ASSERT_TRUE(runUntil([&] { return renewed.count == 3 && freed.count == 1; }));
  drain();
  EXPECT_EQ(renewed.count, 3);
  EXPECT_EQ(freed.count, 1);
  // A timeout that has fired and was not renewed still exists and has to be freed.
  api_->timeout_free(renewing);
}

}  // namespace
}  // namespace lumaportd
