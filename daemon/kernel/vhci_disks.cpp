#include "kernel/vhci_disks.h"

#include <algorithm>
#include <system_error>

#include "kernel/sysfs_file.h"
#include "kernel/sysfs_numbers.h"
#include "kernel/vhci_status.h"

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

// The folders in `parent` whose names start with `prefix`. Links are left
// out: sysfs links a device to its bus, driver and subsystem, never to its
// children. A folder that goes while it is read (a device unplugged) has
// none.
std::vector<fs::path> childFolders(const fs::path& parent, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::error_code ignored;
    if (name.rfind(prefix, 0) == 0 && !entry->is_symlink(ignored) &&
        entry->is_directory(ignored)) {
      found.push_back(entry->path());
    }
  }
  return found;
}

}  // namespace

VhciDisks::VhciDisks(const fs::path& root)
    : controller_(root / "devices" / "platform" / "vhci_hcd.0"),
      usbDevices_(root / "bus" / "usb" / "devices") {}

std::vector<VhciDisk> VhciDisks::disks(int port) const {
  const std::vector<VhciPort> ports = readVhciPorts(controller_);
  auto used = std::find_if(ports.begin(), ports.end(), [port](const VhciPort& candidate) {
    return candidate.port == port && candidate.state == VhciPort::kUsed;
  });
  if (used == ports.end()) return {};
  // Interfaces are named "<bus id>:<configuration>.<interface>", SCSI
  // devices "<host>:<channel>:<target>:<lun>".
  std::vector<VhciDisk> found;
  const std::string busid = used->localBusid;
  for (const fs::path& interface : childFolders(usbDevices_ / busid, busid + ":")) {
    for (const fs::path& host : childFolders(interface, "host")) {
      for (const fs::path& target : childFolders(host, "target")) {
        for (const fs::path& device : childFolders(target, "")) {
          for (const fs::path& block : childFolders(device / "block", "")) {
            found.push_back({block.filename().string(), device});
          }
        }
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const VhciDisk& a, const VhciDisk& b) { return a.name < b.name; });
  return found;
}

std::optional<unsigned> VhciDisks::timeout(const VhciDisk& disk) const {
  const std::uint32_t seconds = sysfsDecimal(readSysfs(disk.device / "timeout"));
  if (seconds == 0) return std::nullopt;
  return seconds;
}

int VhciDisks::setTimeout(const VhciDisk& disk, unsigned seconds) const {
  return writeSysfs(disk.device / "timeout", std::to_string(seconds));
}

}  // namespace lumaportd
