#include "kernel/kernel_modules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace lumaportd {
namespace {

TEST(KernelModules, TriesEveryModuleInOrderAndKeepsEachReason) {
  std::vector<std::string> asked;
  KernelModules modules([&](const std::string& module) {
    asked.push_back(module);
    return module == "vhci-hcd" ? "modprobe: FATAL: Module vhci-hcd not found" : "";
  });
  std::vector<ModuleLoad> loads = modules.loadAll();
  EXPECT_EQ(asked, (std::vector<std::string>{"usbip-host", "vhci-hcd", "tls"}));
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_TRUE(loads[0].loaded);
  EXPECT_EQ(loads[0].reason, "");
  EXPECT_EQ(loads[1].module, "vhci-hcd");
  EXPECT_FALSE(loads[1].loaded);
  EXPECT_EQ(loads[1].reason, "modprobe: FATAL: Module vhci-hcd not found");
  EXPECT_TRUE(loads[2].loaded);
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
  EXPECT_EQ(KernelModules::modprobe("/nonexistent/modprobe")("tls"),
            "cannot run /nonexistent/modprobe: No such file or directory");
}

}  // namespace
}  // namespace lumaportd
