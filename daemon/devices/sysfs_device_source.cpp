/*
 * Reads USB devices from the entries under bus/usb/devices of a given root, one attribute file per
 * value. devices() lists the directory once and hands all names to read() for each device; find()
 * checks its one name first and then lists the directory for it. Nothing but the path is kept
 * between calls, and a missing or unreadable attribute gives an empty string or 0 rather than an
 * error.
 */
#include "devices/sysfs_device_source.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "devices/natural_order.h"

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

// An attribute's text without the newline the kernel ends it with; "" when
// the file is missing or unreadable (devices without strings have none).
std::string attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A number attribute in `base`; 0 when missing or not a whole number in range.
int number(const fs::path& dir, const char* name, int base, long max) {
  std::string text = attribute(dir, name);
  if (text.empty()) return 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, base);
  // Text left after the number, as in "12x", gives 0. In base 16 with a limit of 0xffff, "1d6b"
  // gives 7531, while "10000" is over the limit and gives 0. The range check also keeps the cast
  // to int from losing bits.
  if (*end != '\0' || value < 0 || value > max) return 0;
  return static_cast<int>(value);
}

fs::path devicesDirOf(fs::path root) { return std::move(root) / "bus" / "usb" / "devices"; }

}  // namespace

SysfsDeviceSource::SysfsDeviceSource(fs::path root) : devicesDir_(devicesDirOf(std::move(root))) {}

bool SysfsDeviceSource::hasBus(const fs::path& root) {
  std::error_code error;
  return fs::is_directory(devicesDirOf(root), error);
}

std::vector<std::string> SysfsDeviceSource::entries() const {
  std::vector<std::string> names;
  std::error_code error;
  // The error code forms do not throw for file system errors: a missing directory gives an empty
  // list, and a failed step ends the loop with the names found so far.
  for (fs::directory_iterator it(devicesDir_, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from `error`, so that one entry that cannot be examined is skipped without ending
    // the loop.
    std::error_code notDir;
    if (fs::is_directory(it->path(), notDir)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), NaturalLess());
  return names;
}

std::vector<LocalDevice> SysfsDeviceSource::devices() {
  const std::vector<std::string> all = entries();
  std::vector<LocalDevice> result;
  for (const std::string& name : all) {
    // Interface entries such as 1-1:1.0 are no devices of their own, but they stay in `all`
    // because read() looks there for a device's interfaces.
    if (isDeviceName(name)) result.push_back(read(name, all));
  }
  return result;
}

std::optional<LocalDevice> SysfsDeviceSource::find(const std::string& name) {
  std::error_code error;
  // The name is checked before it is joined to the path, where a leading '/' would replace
  // devicesDir_ altogether.
  if (!isDeviceName(name) || !fs::is_directory(devicesDir_ / name, error)) {
    return std::nullopt;
  }
  return read(name, entries());
}

LocalDevice SysfsDeviceSource::read(const std::string& name,
                                    const std::vector<std::string>& entries) const {
  const fs::path dir = devicesDir_ / name;
  LocalDevice device;
  device.name = name;
  device.ports = number(dir, "maxchild", 10, 255);
  device.info.vendor_id = number(dir, "idVendor", 16, 0xffff);
  device.info.product_id = number(dir, "idProduct", 16, 0xffff);
  device.info.bcd_device = number(dir, "bcdDevice", 16, 0xffff);
  device.info.product = attribute(dir, "product");
  device.info.manufacturer = attribute(dir, "manufacturer");
  device.info.serial = attribute(dir, "serial");
  device.deviceClass = number(dir, "bDeviceClass", 16, 0xff);
  // The colon keeps devices apart: for 1-1 the prefix "1-1:" matches 1-1:1.0, but neither
  // 1-1.2:1.0 nor 1-10:1.0.
  const std::string interfacePrefix = name + ":";
  for (const std::string& entry : entries) {
    if (entry.compare(0, interfacePrefix.size(), interfacePrefix) == 0) {
      device.interfaceClasses.push_back(number(devicesDir_ / entry, "bInterfaceClass", 16, 0xff));
    }
  }
  return device;
}

}  // namespace lumaportd
