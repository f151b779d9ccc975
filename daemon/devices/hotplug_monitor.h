// Follows USB devices plugged in and removed while the daemon runs: re-reads
// each into the device table (the uevent is only a hint), tells every
// front-end, ends the share of a removed device and takes up a saved share
// that waited for a device plugged in, then tells the rest of the daemon.
#pragma once

#include <functional>
#include <string>

#include "control/event_sink.h"
#include "devices/device_table.h"
#include "devices/uevent_source.h"
#include "logger.h"
#include "sharing/share_manager.h"

namespace lumaportd {

class HotplugMonitor {
 public:
  struct Parts {
    DeviceTable& devices;
    ShareManager& shares;
    EventSink& sink;
    Logger& logger;
    std::function<void()> sharesChanged;  // saves the state
    std::function<void(const LocalDevice&)> pluggedIn;  // after its saved share
    std::function<void(const std::string&)> unplugged;   // after its share ended
  };

  explicit HotplugMonitor(Parts parts);

  // Starts listening to `source`. A source that cannot be opened is logged:
  // the daemon then serves without hotplug.
  void start(UeventSource& source);
  void onEvent(const Uevent& event);
  // Reads the whole table again and reports what changed as if it had been
  // plugged in or removed, for events that were missed.
  void resync();

 private:
  void added(const LocalDevice& device);
  void removed(const LocalDevice& device);

  Parts parts_;
};

}  // namespace lumaportd
