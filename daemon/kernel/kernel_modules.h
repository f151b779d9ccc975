// Loads the kernel modules of the USB data path (usbip-host, vhci-hcd, tls)
// when the daemon starts, and says for each whether it is there, for the log.
// The loader is a seam: the daemon runs modprobe, tests give their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumaportd {

struct ModuleLoad {
  std::string module;
  bool loaded = false;
  std::string reason;  // why it failed; "" when loaded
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

  explicit KernelModules(Loader loader = modprobe());

  // Tries every required module; a failure does not stop the others.
  std::vector<ModuleLoad> loadAll() const;

 private:
  Loader loader_;
};

}  // namespace lumaportd
