// A sysfs tree with the usb and usbip-host drivers and the device 1-1.2
// (bus 1, device 5, high speed) bound to usb, for the export through
// usbip-host and the daemon that gives exported devices back.
#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace lumaportd::test {

class FakeUsbSysfs {
 public:
  FakeUsbSysfs();

  std::filesystem::path root() const { return dir_.path(); }
  void write(const std::string& file, const std::string& text);
  // A device of bus 1, device 5 at `speed` (Mbit/s as sysfs says), bound to usb.
  void plug(const std::string& busid, const std::string& speed);
  void bindTo(const std::string& busid, const std::string& driver);
  // `busid` as usbip-host holds it, with a client (status 2) or without (1).
  void exported(const char* status, const std::string& busid = "1-1.2");
  // Writes to `file` fail with ENOSPC from now on.
  void breakFile(const std::string& file);
  // What SysfsUsbExport::bind throws for `busid`, or "bound".
  std::string bindError(const std::string& busid);

 private:
  TempDir dir_;
};

}  // namespace lumaportd::test
