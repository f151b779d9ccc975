#include "control/still_working.h"

#include <chrono>

#include "control/events.h"

namespace lumaportd {

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);

}  // namespace

StillWorking::StillWorking(boost::asio::io_context& io, ClientId client, EventSink& sink,
                           std::string what)
    : timer_(io), client_(client), sink_(sink), what_(std::move(what)) {}

void StillWorking::start() {
  timer_.expires_after(kTick);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    // A tick already due when end() came still runs: the flag stops it.
    if (error || self->ended_) return;
    self->sink_.send(self->client_, events::message(self->what_, false));
    self->start();
  });
}

void StillWorking::end() {
  ended_ = true;
  timer_.cancel();
}

}  // namespace lumaportd
