#include "kernel/kernel_modules.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace lumaportd {

namespace {

// How a reason starts when the loader program itself is missing.
constexpr char kCannotRun[] = "cannot run ";

// What `fd` yields until its end; past 4 KiB only the start is kept.
std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() < 4096) text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Runs `program module` with stdin and stdout on /dev/null and stderr
// into a pipe; returns "" on exit status 0, else the reason.
std::string run(const std::string& program, const std::string& module) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    return std::string("cannot make a pipe: ") + std::strerror(errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
  std::string name = program.substr(program.rfind('/') + 1);
  std::string argument = module;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return kCannotRun + program + ": " + std::strerror(spawned);
  }
  std::string said = readAll(pipe[0]);
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (!said.empty()) return said;
  if (WIFEXITED(status)) {
    return program + " exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return program + " was killed by signal " + std::to_string(WTERMSIG(status));
}

// The folder, under the sysfs root, that a module's driver shows even when
// the module is built into the kernel, where /sys/module may lack it.
std::string driverFolder(const std::string& module) {
  if (module == "usbip-host") return "bus/usb/drivers/usbip-host";
  if (module == "vhci-hcd") return "bus/platform/drivers/vhci_hcd";
  return "";
}

// What the administrator can do about a module that cannot be loaded.
std::string remedy(const std::string& module, const std::string& reason) {
  if (reason.rfind(kCannotRun, 0) == 0) {
    return "install kmod for modprobe, or load " + module + " by hand";
  }
  return "install the kernel's modules package that has " + module +
         " (Debian's stock kernel has it)";
}

}  // namespace

const std::vector<std::string>& KernelModules::required() {
  static const std::vector<std::string> modules = {"usbip-host", "vhci-hcd", "tls"};
  return modules;
}

KernelModules::Loader KernelModules::modprobe(std::string program) {
  return [program = std::move(program)](const std::string& module) { return run(program, module); };
}

KernelModules::KernelModules(Loader loader, std::filesystem::path sysfsRoot)
    : loader_(std::move(loader)), sysfsRoot_(std::move(sysfsRoot)) {}

std::vector<ModuleLoad> KernelModules::loadAll() const {
  std::vector<ModuleLoad> loads;
  for (const std::string& module : required()) {
    std::string reason = present(module) ? "" : loader_(module);
    if (!reason.empty()) reason += "; " + remedy(module, reason);
    loads.push_back({module, reason.empty(), std::move(reason)});
  }
  return loads;
}

bool KernelModules::present(const std::string& module) const {
  // /sys/module names a module with underscores for its dashes.
  std::string name = module;
  std::replace(name.begin(), name.end(), '-', '_');
  std::error_code error;
  const std::string driver = driverFolder(module);
  return std::filesystem::is_directory(sysfsRoot_ / "module" / name, error) ||
         (!driver.empty() && std::filesystem::is_directory(sysfsRoot_ / driver, error));
}

}  // namespace lumaportd
