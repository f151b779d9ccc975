// Loads the kernel modules of the USB data path (usbip-host, vhci-hcd, tls)
// when the daemon starts, and says for each whether it is there, for the log.
// A module that sysfs already shows is not loaded again, so a machine without
// modprobe only hears of modules that are really missing. The loader is a
// seam: the daemon runs modprobe, tests give their own and their own sysfs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumaportd {

struct ModuleLoad {
  std::string module;
  bool loaded = false;
  std::string reason;  // why it failed and what to install; "" when loaded
};

class KernelModules {
 public:
  // Loads one module; returns "" when it is loaded, else the reason.
  using Loader = std::function<std::string(const std::string& module)>;

  // The modules the daemon needs, in the order they are loaded.
  static const std::vector<std::string>& required();
  // A loader that runs `program` (modprobe) with the module's name as its
  // only argument, without a shell; the reason is what it wrote to stderr.
  static Loader modprobe(std::string program = "/sbin/modprobe");

  explicit KernelModules(Loader loader = modprobe(), std::filesystem::path sysfsRoot = "/sys");

  // Loads every required module that is not there yet; a failure does not
  // stop the others.
  std::vector<ModuleLoad> loadAll() const;

 private:
  // Whether sysfs shows `module`, loaded or built into the kernel.
  bool present(const std::string& module) const;

  Loader loader_;
  std::filesystem::path sysfsRoot_;
};

}  // namespace lumaportd
