/*
 * Turns single uevents and full rescans into the same two paths, added() and removed(), which log,
 * broadcast and update shares before they call the hooks in Parts. Both onEvent() and resync()
 * take the old state from the table before they refresh it, since a removed device's data is gone
 * from it afterwards.
 */
#include "devices/hotplug_monitor.h"

#include <set>
#include <system_error>
#include <utility>

#include "control/events.h"

namespace lumaportd {

HotplugMonitor::HotplugMonitor(Parts parts) : parts_(std::move(parts)) {}

void HotplugMonitor::start(UeventSource& source) {
  try {
    // The handler holds `this`, so the monitor must outlive the source's last call to it.
    source.start([this](const Uevent& event) { onEvent(event); });
  } catch (const std::system_error& error) {
    parts_.logger.warning(std::string("USB devices plugged in or removed from now on will "
                                      "not be seen: ") +
                          error.what());
  }
}

void HotplugMonitor::onEvent(const Uevent& event) {
  std::optional<LocalDevice> before = parts_.devices.find(event.devname);
  std::optional<LocalDevice> now = parts_.devices.refresh(event.devname);
  // The kernel's view decides: an event it no longer agrees with changes nothing.
  if (event.action == Uevent::Action::kAdd && now) {
    added(*now);
  } else if (event.action == Uevent::Action::kRemove && !now) {
    // A device the table did not hold is still reported, with nothing but its name.
    LocalDevice gone;
    gone.name = event.devname;
    removed(before ? *before : gone);
  }
}

void HotplugMonitor::resync() {
  std::vector<LocalDevice> before = parts_.devices.devices();
  parts_.devices.reload();
  // With 1-1 and 1-2 before and 1-2 and 1-3 now, 1-1 is reported removed first, then 1-3 added;
  // 1-2 causes no report.
  for (const LocalDevice& device : before) {
    if (!parts_.devices.find(device.name)) removed(device);
  }
  std::set<std::string> known;
  for (const LocalDevice& device : before) known.insert(device.name);
  for (const LocalDevice& device : parts_.devices.devices()) {
    if (known.count(device.name) == 0) added(device);
  }
}

void HotplugMonitor::added(const LocalDevice& device) {
  parts_.logger.info("USB device " + device.name + " plugged in: " + device.displayName());
  parts_.sink.broadcast(events::localPlug(device, true));
  // A hub stops here: it gets no info event, no saved share and no pluggedIn() call.
  if (device.isHub()) return;
  parts_.sink.broadcast(events::localInfo(device));
  // A ShareError is logged and goes no further, so pluggedIn() runs whether or not the share was
  // taken up.
  try {
    if (std::optional<brannic::Device> shared = parts_.shares.retry(device.name)) {
      parts_.logger.notice("shared " + shared->asString(false) + " again");
      parts_.sink.broadcast(events::localShare(*shared, true));
    }
  } catch (const ShareError& error) {
    parts_.logger.warning("the share of " + device.name + " still waits: " + error.what());
  }
  parts_.pluggedIn(device);
}

void HotplugMonitor::removed(const LocalDevice& device) {
  parts_.logger.info("USB device " + device.name + " removed");
  parts_.sink.broadcast(events::localPlug(device, false));
  bool shared = false;
  for (const brannic::Device& share : parts_.shares.shares()) {
    shared |= share.kernel_devname() == device.name;
  }
  if (shared) {
    brannic::Device unshared = parts_.shares.unplugged(device.name);
    parts_.logger.notice("unshared " + unshared.asString(false) + ": the device was removed");
    parts_.sink.broadcast(events::localShare(unshared, false));
    // Comes after the share has ended, so the state is saved without it.
    parts_.sharesChanged();
  }
  // Called for hubs too, although added() does not report them to pluggedIn().
  parts_.unplugged(device.name);
}

}  // namespace lumaportd
