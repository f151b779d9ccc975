// The kernel's uevents from a NETLINK_KOBJECT_UEVENT socket, so hotplug works
// without udevd. Only datagrams the kernel itself sent are believed.
#pragma once

#include <array>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "devices/uevent_source.h"
#include "logger.h"

namespace lumaportd {

class NetlinkUeventSource : public UeventSource {
 public:
  NetlinkUeventSource(boost::asio::io_context& io, Logger& logger);

  void start(Handler handler) override;
  void stop() override;

 private:
  void waitNext();
  void readAll();

  Logger& logger_;
  boost::asio::posix::stream_descriptor socket_;
  Handler handler_;
  std::array<char, 8192> buffer_{};
};

}  // namespace lumaportd
