#include "kernel/sysfs_usb_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "fake_usb_sysfs.h"
#include "kernel/kernel_error.h"
#include "write_journal.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;
using Writes = std::vector<std::string>;

using test::FakeUsbSysfs;

// Inheriting the fake tree gives each test a fresh one and lets it call root(), write(),
// exported() and breakFile() directly.
class SysfsUsbExportTest : public ::testing::Test, public FakeUsbSysfs {};

TEST_F(SysfsUsbExportTest, BindTakesTheDeviceFromItsDriverAndGivesItToUsbipHost) {
  test::WriteJournal journal(root());
  SysfsUsbExport usb(root());
  ExportedDevice device = usb.bind("1-1.2");
  // The order matters: a device has one driver at a time, so the old one lets go first, and
  // usbip-host accepts only a busid that is already in its match_busid table, so "add" precedes
  // "bind".
  EXPECT_EQ(journal.take(), (Writes{"bus/usb/drivers/usb/unbind: 1-1.2",
                                    "bus/usb/drivers/usbip-host/match_busid: add 1-1.2",
                                    "bus/usb/drivers/usbip-host/bind: 1-1.2"}));
  EXPECT_EQ(device.busnum, 1u);
  EXPECT_EQ(device.devnum, 5u);
  EXPECT_EQ(device.speed, 3);
}

TEST_F(SysfsUsbExportTest, BindOfADeviceWithoutDriverHasNothingToUnbind) {
  // Without the driver link there is no driver to take the device from, so the unbind write must
  // be missing from the journal.
  fs::remove(root() / "bus/usb/devices/1-1.2/driver");
  test::WriteJournal journal(root());
  SysfsUsbExport(root()).bind("1-1.2");
  EXPECT_EQ(journal.take(), (Writes{"bus/usb/drivers/usbip-host/match_busid: add 1-1.2",
                                    "bus/usb/drivers/usbip-host/bind: 1-1.2"}));
}

TEST_F(SysfsUsbExportTest, SpeedFilesGiveTheKernelsSpeedEnum) {
  // The numbers are those of the kernel's enum usb_device_speed. It keeps 4 for wireless USB, so
  // 480 gives 3 and 5000 gives 5; 10000 and 20000 share 6.
  const std::pair<const char*, int> cases[] = {{"1.5", 1},  {"12", 2},    {"480", 3},
                                               {"5000", 5}, {"10000", 6}, {"20000", 6}};
  for (const auto& [text, speed] : cases) {
    write("bus/usb/devices/1-1.2/speed", std::string(text) + "\n");
    // Puts the device back under its usual driver, so that each round starts from the same state
    // as the first.
    bindTo("1-1.2", "usb");
    EXPECT_EQ(SysfsUsbExport(root()).bind("1-1.2").speed, speed) << text;
  }
}

// One way for bind to fail. `arrange` is a plain function pointer, so its lambdas cannot capture
// and get the tree as an argument.
struct BindFailure {
  const char* name;
  void (*arrange)(FakeUsbSysfs&);
  const char* busid;
  const char* error;
};

class SysfsUsbExportBindFailure : public SysfsUsbExportTest,
                                  public ::testing::WithParamInterface<BindFailure> {};

TEST_P(SysfsUsbExportBindFailure, SaysWhatAndWhyAndTouchesNothing) {
  // Arranged before the journal exists, so that the files removed or changed here do not count as
  // writes of bind.
  GetParam().arrange(*this);
  test::WriteJournal journal(root());
  EXPECT_EQ(bindError(GetParam().busid), GetParam().error);
  // Holds for DriverHoldsOn too: the write to the broken unbind file fails and leaves no entry,
  // and nothing may be written after it.
  EXPECT_EQ(journal.take(), Writes{});
}

// The cases go from checks made before any write to a failure of the first write itself.
// "../devices/1-1.2" would lead to an existing directory if it were used as a path, yet must be
// reported as no device. The last argument names each test after its case, so the names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysfsUsbExportBindFailure,
    ::testing::Values(
        BindFailure{"NoDevice", [](FakeUsbSysfs&) {}, "3-1",
                    "cannot export 3-1: there is no such USB device"},
        BindFailure{"NotAName", [](FakeUsbSysfs&) {}, "../devices/1-1.2",
                    "cannot export ../devices/1-1.2: there is no such USB device"},
        BindFailure{
            "NoModule",
            [](FakeUsbSysfs& t) { fs::remove_all(t.root() / "bus/usb/drivers/usbip-host"); },
            "1-1.2",
            "cannot export 1-1.2: the kernel module usbip-host is not loaded (modprobe "
            "usbip-host; Debian's stock kernel has it)"},
        BindFailure{"UnknownSpeed",
                    [](FakeUsbSysfs& t) { t.write("bus/usb/devices/1-1.2/speed", "unknown\n"); },
                    "1-1.2",
                    "cannot export 1-1.2: its speed \"unknown\" is not one USB/IP can carry"},
        BindFailure{"NoDevnum",
                    [](FakeUsbSysfs& t) { fs::remove(t.root() / "bus/usb/devices/1-1.2/devnum"); },
                    "1-1.2", "cannot export 1-1.2: its busnum and devnum cannot be read"},
        BindFailure{"DriverHoldsOn",
                    [](FakeUsbSysfs& t) { t.breakFile("bus/usb/drivers/usb/unbind"); }, "1-1.2",
                    "cannot export 1-1.2: cannot take it from its driver usb: No space left on "
                    "device"}),
    [](const ::testing::TestParamInfo<BindFailure>& info) { return info.param.name; });

TEST_F(SysfsUsbExportTest, AFailedBindGivesTheDeviceBack) {
  // When this write fails, the device has already lost its driver and stands in the usbip-host
  // table. Undoing that takes the "del" and then a write to drivers_probe, which asks the kernel
  // to find a driver for it again.
  breakFile("bus/usb/drivers/usbip-host/bind");
  test::WriteJournal journal(root());
  EXPECT_EQ(bindError("1-1.2"),
            "cannot export 1-1.2: usbip-host cannot bind it: No space left on device");
  // match_busid got "add", then "del": inotify merges two writes in a row to
  // one file into one event, and the file holds the last.
  EXPECT_EQ(journal.take(), (Writes{"bus/usb/drivers/usb/unbind: 1-1.2",
                                    "bus/usb/drivers/usbip-host/match_busid: del 1-1.2",
                                    "bus/usb/drivers_probe: 1-1.2"}));
}

TEST_F(SysfsUsbExportTest, StartHandsTheSocketNumberToUsbipHost) {
  exported("1");
  test::WriteJournal journal(root());
  // 17 is just a number to look for in the file; no socket is opened.
  SysfsUsbExport(root()).start("1-1.2", 17);
  EXPECT_EQ(journal.take(), (Writes{"bus/usb/devices/1-1.2/usbip_sockfd: 17"}));
}

TEST_F(SysfsUsbExportTest, StartFailuresSayWhy) {
  SysfsUsbExport usb(root());
  try {
    usb.start("1-1.2", 17);
    // Reached only when start does not throw, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "started a device that usbip-host does not hold";
  } catch (const KernelError& error) {
    EXPECT_STREQ(error.what(), "cannot start the export of 1-1.2: it is not bound to usbip-host");
  }
  // Now usbip-host holds the device, so the same call gets past the first check and reaches the
  // broken file.
  exported("1");
  breakFile("bus/usb/devices/1-1.2/usbip_sockfd");
  try {
    usb.start("1-1.2", 17);
    ADD_FAILURE() << "a failed write went unnoticed";
  } catch (const KernelError& error) {
    EXPECT_STREQ(error.what(),
                 "cannot start the export of 1-1.2: usbip-host refuses the connection: No space "
                 "left on device");
  }
}

TEST_F(SysfsUsbExportTest, RunningWhileUsbipStatusSaysUsed) {
  SysfsUsbExport usb(root());
  EXPECT_FALSE(usb.running("1-1.2"));
  exported("1");
  EXPECT_FALSE(usb.running("1-1.2"));
  write("bus/usb/devices/1-1.2/usbip_status", "2\n");
  EXPECT_TRUE(usb.running("1-1.2"));
  // As a path this would lead to the same status file, which says 2 by now, so only a check of the
  // name can give false.
  EXPECT_FALSE(usb.running("../devices/1-1.2"));
}

// usbip-host ends a connection in a kernel worker of its own, after the
// write of -1 has returned; the device is unbound only once it has.
TEST_F(SysfsUsbExportTest, ReleaseEndsTheConnectionWaitsForItThenGivesTheDeviceBack) {
  exported("2");
  test::WriteJournal journal(root());
  // Plays the kernel's part: waits until -1 appears in usbip_sockfd, then reports the connection
  // as ended by setting the status back to 1.
  std::thread kernelWorker([this] {
    // The deadline lets join() return even if release does not write -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream sockfd(root() / "bus/usb/devices/1-1.2/usbip_sockfd");
      std::string text;
      if (std::getline(sockfd, text) && text == "-1") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pause exposes a release that does not wait: its unbind would land in the journal before
    // the status line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write("bus/usb/devices/1-1.2/usbip_status", "1\n");
  });
  std::string why;
  const bool released = SysfsUsbExport(root()).release("1-1.2", why);
  // Joined before the journal is read, so that the worker's status write has been made by then.
  kernelWorker.join();
  EXPECT_TRUE(released) << why;
  EXPECT_EQ(journal.take(), (Writes{"bus/usb/devices/1-1.2/usbip_sockfd: -1",
                                    "bus/usb/devices/1-1.2/usbip_status: 1\n",
                                    "bus/usb/drivers/usbip-host/unbind: 1-1.2",
                                    "bus/usb/drivers/usbip-host/match_busid: del 1-1.2",
                                    "bus/usb/drivers_probe: 1-1.2"}));
}

TEST_F(SysfsUsbExportTest, ReleaseWithoutClientOrWithAFailingEndStillGivesTheDeviceBack) {
  for (const char* status : {"1", "2"}) {
    // A tree of its own for each round, because the release in the first round changes what it
    // works on.
    FakeUsbSysfs tree;
    tree.exported(status);
    // The kernel answers EINVAL when the client has just left; ENOSPC here.
    tree.breakFile("bus/usb/devices/1-1.2/usbip_sockfd");
    test::WriteJournal journal(tree.root());
    std::string why;
    // A status that stays "in use" is given up waiting for at once here.
    EXPECT_TRUE(SysfsUsbExport(tree.root(), std::chrono::milliseconds(0)).release("1-1.2", why))
        << why;
    // Both rounds expect the same three writes: neither the failed -1 nor a status stuck at 2 may
    // keep the device from going back.
    EXPECT_EQ(journal.take(), (Writes{"bus/usb/drivers/usbip-host/unbind: 1-1.2",
                                      "bus/usb/drivers/usbip-host/match_busid: del 1-1.2",
                                      "bus/usb/drivers_probe: 1-1.2"}))
        << status;
  }
}

// Unplugged, or unbound by someone else, the device loses its bus entry or
// its driver link before usbip-host's own disconnect has run: a "del" then
// would mark its bus id removed for good, and usbip-host would refuse the
// device on every later plug. Only the device still present is probed.
TEST_F(SysfsUsbExportTest, ReleaseOfADeviceUsbipHostIsLettingGoLeavesItsTableAlone) {
  struct Case {
    const char* name;
    std::vector<const char*> gone;  // what the kernel has taken away
    Writes writes;
  };
  const Case cases[] = {
      {"unplugged", {"bus/usb/devices/1-1.2", "bus/usb/drivers/usbip-host/1-1.2"}, {}},
      {"unbound elsewhere",
       {"bus/usb/devices/1-1.2/driver", "bus/usb/devices/1-1.2/usbip_status",
        "bus/usb/drivers/usbip-host/1-1.2"},
       {"bus/usb/drivers_probe: 1-1.2"}},
  };
  for (const Case& c : cases) {
    FakeUsbSysfs tree;
    tree.exported("2");
    for (const char* path : c.gone) fs::remove_all(tree.root() / path);
    test::WriteJournal journal(tree.root());
    std::string why;
    EXPECT_TRUE(SysfsUsbExport(tree.root()).release("1-1.2", why)) << why;
    EXPECT_EQ(journal.take(), c.writes) << c.name;
  }
}

TEST_F(SysfsUsbExportTest, ReleaseWithoutUsbipHostHasNothingToDo) {
  // Without the driver directory there is no table and no binding to undo, so release succeeds
  // without a write.
  fs::remove_all(root() / "bus/usb/drivers/usbip-host");
  test::WriteJournal journal(root());
  std::string why;
  EXPECT_TRUE(SysfsUsbExport(root()).release("1-1.2", why));
  EXPECT_EQ(journal.take(), Writes{});
}

TEST_F(SysfsUsbExportTest, ReleaseFailuresSayWhy) {
  // The cases follow the order of release: unbind, table, probe. In the last one usbip-host has
  // already let go, so the message speaks of the device's own driver instead.
  const std::pair<const char*, const char*> cases[] = {
      {"bus/usb/drivers/usbip-host/unbind",
       "cannot give 1-1.2 back: usbip-host does not let it go: No space left on device"},
      {"bus/usb/drivers/usbip-host/match_busid",
       "cannot give 1-1.2 back: usbip-host keeps it in its table: No space left on device"},
      {"bus/usb/drivers_probe",
       "cannot give 1-1.2 back to its own driver: No space left on device"},
  };
  for (const auto& [file, text] : cases) {
    // A new tree keeps the file broken in one case from failing the next.
    FakeUsbSysfs tree;
    tree.exported("1");
    tree.breakFile(file);
    std::string why;
    EXPECT_FALSE(SysfsUsbExport(tree.root()).release("1-1.2", why)) << file;
    EXPECT_EQ(why, text);
  }
}

}  // namespace
}  // namespace lumaportd
