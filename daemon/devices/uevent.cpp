/*
 * Cuts a datagram at its NULs, gathers the KEY=value strings into a map, and builds an event from
 * four of those keys once the header has passed.
 */
#include "devices/uevent.h"

#include <map>

#include "devices/local_device.h"

namespace lumaportd {

std::optional<Uevent> parseUevent(const char* data, size_t size) {
  // The header "action@devpath" comes first; libudev's own datagrams start
  // with "libudev" and have no '@' there.
  const std::string datagram(data, size);
  size_t start = datagram.find('\0');
  // Without any '@', find gives npos, the largest size_t, so this one comparison refuses that case
  // too.
  if (start == std::string::npos || datagram.find('@') >= start) return std::nullopt;
  std::map<std::string, std::string> values;
  for (++start; start < datagram.size();) {
    size_t end = datagram.find('\0', start);
    if (end == std::string::npos) end = datagram.size();
    const std::string entry = datagram.substr(start, end - start);
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) values[entry.substr(0, equals)] = entry.substr(equals + 1);
    start = end + 1;
  }
  if (values["SUBSYSTEM"] != "usb" || values["DEVTYPE"] != "usb_device") return std::nullopt;
  Uevent event{Uevent::Action::kAdd, ""};
  const std::string& action = values["ACTION"];
  if (action == "remove") {
    event.action = Uevent::Action::kRemove;
  } else if (action != "add") {
    return std::nullopt;
  }
  const std::string& path = values["DEVPATH"];
  // "/devices/usb1/1-1/1-1.2" gives "1-1.2"; without a slash, npos + 1 wraps to 0 and the whole
  // path is taken.
  event.devname = path.substr(path.rfind('/') + 1);
  if (!isDeviceName(event.devname)) return std::nullopt;
  return event;
}

}  // namespace lumaportd
