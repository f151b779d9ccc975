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

void SysfsTree::unplug(const std::string& name) { fs::remove_all(devicesDir(root()) / name); }

}  // namespace lumaportd::test
