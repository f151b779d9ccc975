/*
 * Lays out plain files and symlinks in a temporary directory where code under test expects sysfs.
 * Which driver holds a device is told by its driver symlink: plug() points it at usb, and
 * exported() moves it to usbip-host and adds the usbip files. No kernel stands behind the files,
 * so writing a busid to bind or unbind moves no link; a test does that with bindTo().
 */
#include "fake_usb_sysfs.h"

#include <fstream>

#include "kernel/kernel_error.h"
#include "kernel/sysfs_usb_export.h"

namespace lumaportd::test {

namespace fs = std::filesystem;

FakeUsbSysfs::FakeUsbSysfs() {
  for (const char* file : {"bus/usb/drivers/usb/unbind", "bus/usb/drivers/usbip-host/bind",
                           "bus/usb/drivers/usbip-host/unbind",
                           "bus/usb/drivers/usbip-host/match_busid", "bus/usb/drivers_probe"}) {
    write(file, "");
  }
  // The writes above have made the folder this link goes into; its target is not made here, and a
  // dangling link is allowed.
  fs::create_directory_symlink(root() / "module/usbip_host",
                               root() / "bus/usb/drivers/usbip-host/module");
  plug("1-1.2", "480");
}

void FakeUsbSysfs::write(const std::string& file, const std::string& text) {
  fs::create_directories((root() / file).parent_path());
  std::ofstream(root() / file) << text;
}

void FakeUsbSysfs::plug(const std::string& busid, const std::string& speed) {
  const std::string dir = "bus/usb/devices/" + busid + "/";
  write(dir + "busnum", "1\n");
  write(dir + "devnum", "5\n");
  write(dir + "speed", speed + "\n");
  bindTo(busid, "usb");
}

void FakeUsbSysfs::bindTo(const std::string& busid, const std::string& driver) {
  const fs::path link = root() / "bus/usb/devices" / busid / "driver";
  // A symlink cannot be created over an existing one; removing a link that is not there is no
  // error.
  fs::remove(link);
  fs::create_directory_symlink(root() / "bus/usb/drivers" / driver, link);
}

void FakeUsbSysfs::exported(const char* status, const std::string& busid) {
  bindTo(busid, "usbip-host");
  fs::create_directory_symlink(root() / "bus/usb/devices" / busid,
                               root() / "bus/usb/drivers/usbip-host" / busid);
  write("bus/usb/devices/" + busid + "/usbip_status", std::string(status) + "\n");
  write("bus/usb/devices/" + busid + "/usbip_sockfd", "");
}

void FakeUsbSysfs::breakFile(const std::string& file) {
  fs::remove(root() / file);
  fs::create_symlink("/dev/full", root() / file);
}

std::string FakeUsbSysfs::bindError(const std::string& busid) {
  SysfsUsbExport usb(root());
  try {
    usb.bind(busid);
  } catch (const KernelError& error) {
    return error.what();
  }
  return "bound";
}

}  // namespace lumaportd::test
