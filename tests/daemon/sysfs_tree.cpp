/*
 * Keeps a private copy of the fixture tree and edits it with ordinary file operations to imitate
 * devices coming, changing and going. Attributes are written as one line of text with a newline,
 * as sysfs presents them. A device has to be plugged, or be in the fixture, before it is described
 * for USB/IP, because that step writes into its directory without making it.
 */
#include "sysfs_tree.h"

#include <filesystem>
#include <fstream>

#include "daemon_process.h"

namespace lumaportd::test {

namespace fs = std::filesystem;

namespace {

fs::path devicesDir(const std::string& root) { return fs::path(root) / "bus/usb/devices"; }

}  // namespace

SysfsTree::SysfsTree() {
  fs::copy(basicSysfs(), dir_.path(), fs::copy_options::recursive);
}

void SysfsTree::plug(const std::string& name, const std::string& product, int ports) {
  const fs::path dir = devicesDir(root()) / name;
  fs::create_directories(dir);
  const std::pair<const char*, std::string> attributes[] = {
      {"idVendor", "1d6b"},  {"idProduct", "0104"}, {"bcdDevice", "0100"},
      {"product", product},  {"manufacturer", "Test"}, {"serial", "T1"},
      {"maxchild", std::to_string(ports)}};
  for (const auto& [file, text] : attributes) std::ofstream(dir / file) << text << "\n";
}

void SysfsTree::describeForUsbip(const std::string& name, int busnum, int devnum) {
  const fs::path dir = devicesDir(root()) / name;
  // The space in " 1" matches the kernel, which pads this count to two columns.
  const std::pair<const char*, std::string> attributes[] = {
      {"busnum", std::to_string(busnum)}, {"devnum", std::to_string(devnum)},
      {"speed", "480"},                   {"bDeviceClass", "00"},
      {"bDeviceSubClass", "00"},          {"bDeviceProtocol", "00"},
      {"bConfigurationValue", "1"},       {"bNumConfigurations", "2"},
      {"bNumInterfaces", " 1"}};
  for (const auto& [file, text] : attributes) std::ofstream(dir / file) << text << "\n";
  using Interface = std::pair<const char*, const char*>;  // configuration.number, class
  // Both configurations have an interface directory although bConfigurationValue is 1, so a reader
  // has to choose 1.0 (class 08) and skip 2.0 (class ff).
  for (const auto& [config, cls] : {Interface{"1.0", "08"}, Interface{"2.0", "ff"}}) {
    const fs::path interface = devicesDir(root()) / (name + ":" + config);
    fs::create_directories(interface);
    std::ofstream(interface / "bInterfaceClass") << cls << "\n";
    std::ofstream(interface / "bInterfaceSubClass") << "06\n";
    std::ofstream(interface / "bInterfaceProtocol") << "50\n";
  }
}

void SysfsTree::addInterface(const std::string& name, const std::string& code) {
  // Takes the first free number: with :1.0 and :1.1 present the new interface becomes :1.2.
  int number = 0;
  while (fs::exists(devicesDir(root()) / (name + ":1." + std::to_string(number)))) ++number;
  const fs::path interface = devicesDir(root()) / (name + ":1." + std::to_string(number));
  fs::create_directories(interface);
  std::ofstream(interface / "bInterfaceClass") << code << "\n";
}

void SysfsTree::unplug(const std::string& name) {
  for (const fs::directory_entry& entry : fs::directory_iterator(devicesDir(root()))) {
    const std::string entryName = entry.path().filename().string();
    // The colon limits the prefix match: "1-1" removes "1-1:1.0" but leaves "1-1.2", a device
    // behind that hub.
    if (entryName == name || entryName.rfind(name + ":", 0) == 0) fs::remove_all(entry.path());
  }
}

}  // namespace lumaportd::test
