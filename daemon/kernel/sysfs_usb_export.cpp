#include "kernel/sysfs_usb_export.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "devices/local_device.h"
#include "kernel/kernel_error.h"
#include "kernel/sysfs_file.h"
#include "kernel/sysfs_numbers.h"

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

constexpr char kHostDriver[] = "usbip-host";
// usbip_status while a client holds the device (1 is available).
constexpr char kStatusUsed[] = "2";

}  // namespace

SysfsUsbExport::SysfsUsbExport(fs::path root, std::chrono::milliseconds connectionEndBound)
    : devices_(root / "bus" / "usb" / "devices"),
      host_(root / "bus" / "usb" / "drivers" / kHostDriver),
      probe_(root / "bus" / "usb" / "drivers_probe"),
      connectionEndBound_(connectionEndBound) {}

ExportedDevice SysfsUsbExport::bind(const std::string& busid) {
  const std::string failed = "cannot export " + busid + ": ";
  std::error_code error;
  if (!isDeviceName(busid) || !fs::is_directory(device(busid), error)) {
    throw KernelError(failed + "there is no such USB device");
  }
  if (!fs::is_directory(host_, error)) {
    throw KernelError(failed +
                      "the kernel module usbip-host is not loaded (modprobe usbip-host; "
                      "Debian's stock kernel has it)");
  }
  const ExportedDevice exported = describe(busid);
  const std::string driver = driverOf(busid);
  if (!driver.empty()) {
    if (int code = writeSysfs(device(busid) / "driver" / "unbind", busid)) {
      throw KernelError(failed + "cannot take it from its driver " + driver + ": " +
                        std::strerror(code));
    }
  }
  // Without a newline: the kernel keeps it as part of the bus id.
  if (int code = writeSysfs(host_ / "match_busid", "add " + busid)) {
    writeSysfs(probe_, busid);
    throw KernelError(failed + "usbip-host does not accept it: " + std::strerror(code));
  }
  if (int code = writeSysfs(host_ / "bind", busid)) {
    writeSysfs(host_ / "match_busid", "del " + busid);
    writeSysfs(probe_, busid);
    throw KernelError(failed + "usbip-host cannot bind it: " + std::strerror(code));
  }
  return exported;
}

void SysfsUsbExport::start(const std::string& busid, int socket) {
  const std::string failed = "cannot start the export of " + busid + ": ";
  if (!isDeviceName(busid) || driverOf(busid) != kHostDriver) {
    throw KernelError(failed + "it is not bound to usbip-host");
  }
  if (int code = writeSysfs(device(busid) / "usbip_sockfd", std::to_string(socket))) {
    throw KernelError(failed + "usbip-host refuses the connection: " + std::strerror(code));
  }
}

bool SysfsUsbExport::running(const std::string& busid) {
  return isDeviceName(busid) && readSysfs(device(busid) / "usbip_status") == kStatusUsed;
}

bool SysfsUsbExport::release(const std::string& busid, std::string& why) {
  std::error_code error;
  if (!isDeviceName(busid) || !fs::is_directory(host_, error)) return true;
  if (running(busid)) {
    // Fails with EINVAL when the client left since running() looked; any
    // other failure is left to the unbind below, which ends the connection too.
    writeSysfs(device(busid) / "usbip_sockfd", "-1");
    // usbip-host ends a connection in a kernel worker of its own, which may
    // hold this news twice (a relay that just ended closed its socket too).
    // An unbind before the worker is done frees the device while the worker
    // still has it queued: an oops in usbip_core on Debian's 6.1 kernel,
    // seen when several relayed sessions end at once.
    awaitConnectionEnd(busid);
  }
  // usbip-host lets go of a device that is unplugged or unbound elsewhere in
  // its own time: the device leaves the bus, or loses its driver link, before
  // usbip-host's disconnect runs, which ends the connection (so a relay sees
  // the kernel side close) and only then marks the bus id free. A "del"
  // meanwhile marks the entry removed for good: usbip-host refuses that bus
  // id ("not in match_busid table") on every later plug. So the table is
  // touched only after an unbind of this daemon's own, which returns once
  // the disconnect is done.
  if (!fs::is_directory(device(busid), error)) return true;
  if (driverOf(busid) == kHostDriver) {
    if (int code = writeSysfs(host_ / "unbind", busid)) {
      why = "cannot give " + busid + " back: usbip-host does not let it go: " + std::strerror(code);
      return false;
    }
    // ENODEV: it was not in the table. Any other failure leaves it there, and
    // usbip-host would take the device again on the probe below.
    if (int code = writeSysfs(host_ / "match_busid", "del " + busid); code && code != ENODEV) {
      why = "cannot give " + busid + " back: usbip-host keeps it in its table: " +
            std::strerror(code);
      return false;
    }
  }
  if (int code = writeSysfs(probe_, busid)) {
    why = "cannot give " + busid + " back to its own driver: " + std::strerror(code);
    return false;
  }
  return true;
}

void SysfsUsbExport::awaitConnectionEnd(const std::string& busid) {
  const auto deadline = std::chrono::steady_clock::now() + connectionEndBound_;
  while (running(busid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string SysfsUsbExport::driverOf(const std::string& busid) const {
  std::error_code error;
  const fs::path target = fs::read_symlink(device(busid) / "driver", error);
  return error ? std::string() : target.filename().string();
}

ExportedDevice SysfsUsbExport::describe(const std::string& busid) const {
  const std::string failed = "cannot export " + busid + ": ";
  ExportedDevice exported;
  exported.busnum = sysfsDecimal(readSysfs(device(busid) / "busnum"));
  exported.devnum = sysfsDecimal(readSysfs(device(busid) / "devnum"));
  if (exported.busnum == 0 || exported.devnum == 0) {
    throw KernelError(failed + "its busnum and devnum cannot be read");
  }
  const std::string speed = readSysfs(device(busid) / "speed").value_or("");
  exported.speed = speedFromText(speed);
  if (exported.speed == 0) {
    throw KernelError(failed + "its speed \"" + speed + "\" is not one USB/IP can carry");
  }
  return exported;
}

}  // namespace lumaportd
