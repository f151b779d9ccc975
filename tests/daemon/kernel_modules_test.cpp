#include "kernel/kernel_modules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "emulation.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// Sysfs shows a loaded module under module/ and a built-in driver in its bus
// folder; only what it does not show is loaded, and a failure says what to install.
TEST(KernelModules, LoadsOnlyWhatSysfsDoesNotShowAndSaysWhatToInstall) {
  struct Case {
    std::vector<std::string> shown;  // folders under the sysfs root
    std::string failing;             // the module the loader fails on
    std::string complaint;           // what the loader says then
    std::vector<std::string> asked;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "vhci-hcd", "modprobe: FATAL: Module vhci-hcd not found",
       {"usbip-host", "vhci-hcd", "tls"},
       "modprobe: FATAL: Module vhci-hcd not found; install the kernel's modules package that "
       "has vhci-hcd (Debian's stock kernel has it)"},
      {{"module/usbip_host", "bus/platform/drivers/vhci_hcd"}, "tls",
       "cannot run /sbin/modprobe: No such file or directory", {"tls"},
       "cannot run /sbin/modprobe: No such file or directory; install kmod for modprobe, or "
       "load tls by hand"},
  };
  for (const Case& c : cases) {
    test::TempDir sysfs;
    for (const std::string& folder : c.shown) std::filesystem::create_directories(sysfs.file(folder));
    std::vector<std::string> asked;
    KernelModules modules(
        [&](const std::string& module) {
          asked.push_back(module);
          return module == c.failing ? c.complaint : "";
        },
        sysfs.path());
    std::vector<ModuleLoad> loads = modules.loadAll();
    EXPECT_EQ(asked, c.asked) << c.failing;
    ASSERT_EQ(loads.size(), 3u);
    for (const ModuleLoad& load : loads) {
      EXPECT_EQ(load.loaded, load.module != c.failing) << load.module;
      EXPECT_EQ(load.reason, load.module == c.failing ? c.reason : "") << load.module;
    }
  }
}

// The modprobe loader runs a stand-in program: a shell script that records
// its arguments and then does what the case says.
TEST(KernelModules, ModprobeRunsTheProgramWithTheModuleAndReadsItsComplaint) {
  test::TempDir dir;
  const std::string program = dir.file("modprobe");
  const std::string record = dir.file("arguments");
  struct Case {
    std::string script;
    std::string reason;
  };
  const Case cases[] = {
      {"echo loaded", ""},
      {"echo 'modprobe: FATAL: Module tls not found in directory /lib/modules/6.1' >&2; exit 1",
       "modprobe: FATAL: Module tls not found in directory /lib/modules/6.1"},
      {"exit 3", program + " exited with status 3"},
      {"kill -9 $$", program + " was killed by signal 9"},
  };
  for (const Case& c : cases) {
    std::ofstream(program) << "#!/bin/sh\necho \"$# $*\" > " << record << "\n" << c.script << "\n";
    ::chmod(program.c_str(), 0755);
    EXPECT_EQ(KernelModules::modprobe(program)("tls"), c.reason) << c.script;
    std::ifstream in(record);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "1 tls");
  }
}

TEST(KernelModules, AMissingModprobeIsTheReason) {
  SKIP_UNDER_EMULATOR("qemu-user runs vfork as fork, so posix_spawn cannot report a failed exec");
  EXPECT_EQ(KernelModules::modprobe("/nonexistent/modprobe")("tls"),
            "cannot run /nonexistent/modprobe: No such file or directory");
}

}  // namespace
}  // namespace lumaportd
