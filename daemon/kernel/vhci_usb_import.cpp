/*
 * Attaches remote USB devices to this machine by reading vhci-hcd's port status and writing its
 * sysfs files. The caller gets a port number from freePort, hands it with a socket to attach, and
 * uses the same number for attached and detach later. No port state is kept here: each query reads
 * the status again, so the kernel's view decides. Failures of freePort and attach are thrown, with
 * texts that name the bus and device.
 */
#include "kernel/vhci_usb_import.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "kernel/kernel_error.h"
#include "kernel/ports_in_use.h"
#include "kernel/sysfs_file.h"

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

constexpr int kSuperSpeed = 5;      // USB_SPEED_SUPER
constexpr int kSuperSpeedPlus = 6;  // USB_SPEED_SUPER_PLUS

std::optional<VhciPort> findPort(const std::vector<VhciPort>& ports, int number) {
  for (const VhciPort& port : ports) {
    if (port.port == number) return port;
  }
  return std::nullopt;
}

std::string attachFailure(std::uint32_t busnum, std::uint32_t devnum) {
  return "cannot attach device " + std::to_string(devnum) + " of bus " + std::to_string(busnum) +
         ": ";
}

}  // namespace

VhciUsbImport::VhciUsbImport(fs::path root)
    : controller_(std::move(root) / "devices" / "platform" / "vhci_hcd.0") {}

int VhciUsbImport::freePort(std::uint32_t busnum, std::uint32_t devnum, int speed) {
  const std::string failed = attachFailure(busnum, devnum);
  std::error_code error;
  // The error_code overload makes a path that cannot be examined count as missing instead of
  // throwing filesystem_error.
  if (!fs::is_directory(controller_, error)) {
    throw KernelError(failed +
                      "the kernel module vhci-hcd is not loaded (modprobe vhci-hcd; "
                      "Debian's stock kernel has it)");
  }
  if (speed < 1 || speed > kSuperSpeedPlus) {
    throw KernelError(failed + "its speed " + std::to_string(speed) +
                      " is not one USB/IP can carry");
  }
  const bool superSpeed = speed >= kSuperSpeed;
  std::size_t ofItsSpeed = 0;
  // The number returned is not reserved: the port is taken only once attach has written its
  // request.
  for (const VhciPort& port : ports()) {
    if (port.superSpeed != superSpeed) continue;
    if (port.state == VhciPort::kFree) return port.port;
    ++ofItsSpeed;
  }
  throw PortsInUse(ofItsSpeed, superSpeed);
}

// The request's third number packs the bus above the low 16 bits: bus 3, device 5 gives 3 * 65536
// + 5 = 196613. A devnum of 65536 or more would run into the bus bits.
void VhciUsbImport::attach(int port, int socket, std::uint32_t busnum, std::uint32_t devnum,
                           int speed) {
  // vhci-hcd has no port faster than super speed and refuses the enum of a
  // faster device; it runs as super speed.
  const std::string request = std::to_string(port) + " " + std::to_string(socket) + " " +
                              std::to_string(busnum << 16 | devnum) + " " +
                              std::to_string(std::min(speed, kSuperSpeed));
  if (int code = writeSysfs(controller_ / "attach", request)) {
    throw KernelError(attachFailure(busnum, devnum) + "vhci-hcd refuses it on port " +
                      std::to_string(port) + ": " + std::strerror(code));
  }
}

bool VhciUsbImport::attached(int port) {
  std::optional<VhciPort> found = findPort(ports(), port);
  // A port still being addressed counts as attached; otherwise a device would look gone right
  // after attach.
  return found && (found->state == VhciPort::kAddressing || found->state == VhciPort::kUsed);
}

void VhciUsbImport::detach(int port) {
  // A port that is free or not listed gets no write, so detach may be called after the device has
  // gone.
  if (attached(port)) writeSysfs(controller_ / "detach", std::to_string(port));
}

std::vector<VhciPort> VhciUsbImport::ports() const { return readVhciPorts(controller_); }

}  // namespace lumaportd
