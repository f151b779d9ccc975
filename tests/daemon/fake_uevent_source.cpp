/*
 * Passes injected events on through the loop; the handler is looked up on delivery, so stopping
 * also silences events still queued.
 */
#include "fake_uevent_source.h"

#include <boost/asio/post.hpp>
#include <utility>

namespace lumaportd::test {

void FakeUeventSource::start(Handler handler) { handler_ = std::move(handler); }

void FakeUeventSource::stop() { handler_ = nullptr; }

void FakeUeventSource::inject(Uevent::Action action, const std::string& devname) {
  boost::asio::post(io_, [this, event = Uevent{action, devname}] {
    if (handler_) handler_(event);
  });
}

}  // namespace lumaportd::test
