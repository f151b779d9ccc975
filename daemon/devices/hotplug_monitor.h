// Follows USB devices plugged in and removed while the daemon runs: re-reads
// each from the device source (the uevent is only a hint), tells every
// front-end, ends the share of a removed device and takes up a saved share
// that waited for a device plugged in.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "control/event_sink.h"
#include "devices/device_source.h"
#include "devices/natural_order.h"
#include "devices/uevent_source.h"
#include "logger.h"
#include "sharing/share_manager.h"

namespace lumaportd {

class HotplugMonitor {
 public:
  struct Parts {
    DeviceSource& devices;
    ShareManager& shares;
    EventSink& sink;
    Logger& logger;
    std::function<void()> sharesChanged;  // saves the state
  };

  explicit HotplugMonitor(Parts parts);

  // Learns the devices present now, so that a removed one can be named as
  // it was, and starts listening to `source`. A source that cannot be opened
  // is logged: the daemon then serves without hotplug.
  void start(UeventSource& source);
  void onEvent(const Uevent& event);

 private:
  void added(const std::string& devname);
  void removed(const std::string& devname);

  Parts parts_;
  std::map<std::string, LocalDevice, NaturalLess> known_;
};

}  // namespace lumaportd
