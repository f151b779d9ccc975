// Hotplug events made up by a test, delivered on the daemon's event loop as
// the kernel's would be.
#pragma once

#include <boost/asio/io_context.hpp>

#include "devices/uevent_source.h"

namespace lumaportd::test {

class FakeUeventSource : public UeventSource {
 public:
  explicit FakeUeventSource(boost::asio::io_context& io) : io_(io) {}

  void start(Handler handler) override;
  void stop() override;
  // Thread-safe: the event reaches the handler on the loop's thread.
  void inject(Uevent::Action action, const std::string& devname);

 private:
  boost::asio::io_context& io_;
  Handler handler_;
};

}  // namespace lumaportd::test
