// Where the daemon hears of USB devices plugged in and removed while it runs.
// Abstract so that tests inject events; NetlinkUeventSource hears the kernel.
#pragma once

#include <functional>

#include "devices/uevent.h"

namespace lumaportd {

class UeventSource {
 public:
  using Handler = std::function<void(const Uevent&)>;
  virtual ~UeventSource() = default;
  // Starts delivering events to `handler` on the daemon's event loop. Throws
  // std::system_error when the source cannot be opened.
  virtual void start(Handler handler) = 0;
  // Stops delivering; no call of the handler follows.
  virtual void stop() = 0;
};

}  // namespace lumaportd
