// A kernel uevent about a USB device, reduced to what hotplug needs, and the
// parser of the kernel's netlink datagrams that gives it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lumaportd {

struct Uevent {
  enum class Action { kAdd, kRemove };
  Action action;
  std::string devname;  // kernel name, the last component of DEVPATH: 1-1.2
};

// The event in one datagram ("add@/devices/...", then KEY=value strings, each
// ended by NUL), when it adds or removes a USB device (SUBSYSTEM=usb,
// DEVTYPE=usb_device) whose name isDeviceName accepts. Anything else,
// interfaces, other actions and damaged datagrams included, gives nothing.
std::optional<Uevent> parseUevent(const char* data, size_t size);

}  // namespace lumaportd
