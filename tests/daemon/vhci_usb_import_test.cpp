#include "kernel/vhci_usb_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kernel/kernel_error.h"
#include "temp_dir.h"
#include "vhci_fixture.h"
#include "write_journal.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;
using Writes = std::vector<std::string>;

using test::fixture;
using test::used;

// vhci_hcd.0 with the two controllers of the fixture: port 0 in use.
class VhciUsbImportTest : public ::testing::Test {
 protected:
  VhciUsbImportTest() : controller_(dir_.path() / "devices/platform/vhci_hcd.0") {
    fs::create_directories(controller_);
    setStatus(fixture("status"), fixture("status.1"));
    // Each temporary stream creates its file empty and closes it at once, so both exist before the
    // code under test writes to them.
    for (const char* file : {"attach", "detach"}) std::ofstream(controller_ / file);
  }

  void setStatus(const std::string& first, const std::string& second) {
    std::ofstream(controller_ / "status") << first;
    std::ofstream(controller_ / "status.1") << second;
  }
  // Attaches device 5 of bus 17 with socket 7 where freePort() says.
  int attachOnFreePort(int speed) {
    VhciUsbImport usb(dir_.path());
    const int port = usb.freePort(17, 5, speed);
    usb.attach(port, 7, 17, 5, speed);
    return port;
  }
  std::string attachError(int speed) {
    // Covers both steps of attachOnFreePort(): finding no port and failing to write the request
    // both surface as a KernelError.
    try {
      attachOnFreePort(speed);
    } catch (const KernelError& error) {
      return error.what();
    }
    // Returned when nothing was thrown, so a failure that did not happen shows up in the
    // comparison of messages.
    return "attached";
  }

  // Must stay before controller_, which is built from its path.
  test::TempDir dir_;
  fs::path controller_;
};

TEST(VhciStatus, ReadsTheKernelsLayout) {
  std::vector<VhciPort> ports = parseVhciStatus(fixture("status"));
  ASSERT_EQ(ports.size(), 30u);
  EXPECT_EQ(ports[0].port, 0);
  EXPECT_EQ(ports[0].state, VhciPort::kUsed);
  EXPECT_FALSE(ports[0].superSpeed);
  EXPECT_EQ(ports[0].localBusid, "1-1");
  // Ports 14 and 15 are the border within one controller: 0 to 14 are high speed, 15 to 29 super
  // speed.
  EXPECT_EQ(ports[14].port, 14);
  EXPECT_FALSE(ports[14].superSpeed);
  EXPECT_EQ(ports[15].port, 15);
  EXPECT_TRUE(ports[15].superSpeed);
  EXPECT_EQ(ports[29].state, VhciPort::kFree);
  EXPECT_EQ(ports[29].localBusid, "0-0");
}

TEST(VhciStatus, SkipsLinesThatAreNotPorts) {
  // In order: the heading, a line without its busid, an unknown bus type, a port that is no
  // number, an empty line. The last line is valid and must be read even without a closing newline.
  std::vector<VhciPort> ports = parseVhciStatus(
      "hub port sta spd dev      sockfd local_busid\n"
      "hs  0003 004 000 00000000 000000\n"
      "xx  0004 004 000 00000000 000000 0-0\n"
      "ss  zero 004 000 00000000 000000 0-0\n"
      "\n"
      "ss  0016 006 005 00110003 000009 2-1");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].port, 16);
  EXPECT_TRUE(ports[0].superSpeed);
  EXPECT_EQ(ports[0].localBusid, "2-1");
}

TEST_F(VhciUsbImportTest, AttachWritesPortSocketDevidAndSpeedOnAFreePortOfTheRightSpeed) {
  // devid = 17 << 16 | 5; vhci-hcd refuses super speed plus (6), so such a
  // device runs as super speed (5).
  const std::tuple<int, int, const char*> cases[] = {
      {1, 1, "1 7 1114117 1"},   {2, 1, "1 7 1114117 2"},   {3, 1, "1 7 1114117 3"},
      {5, 15, "15 7 1114117 5"}, {6, 15, "15 7 1114117 5"},
  };
  // The devid in each request is 17 * 65536 + 5 = 1114117. Since attaching leaves the status files
  // as they are, speeds 1, 2 and 3 all get port 1.
  for (const auto& [speed, port, request] : cases) {
    // Has to exist before the attach, as it only sees writes made after its watches are set.
    test::WriteJournal journal(dir_.path());
    EXPECT_EQ(attachOnFreePort(speed), port) << speed;
    EXPECT_EQ(journal.take(), Writes{std::string("devices/platform/vhci_hcd.0/attach: ") + request})
        << speed;
  }
}

TEST_F(VhciUsbImportTest, FreePortLooksAtEveryController) {
  std::string first = fixture("status");
  // Port 0 is in use in the fixture already, so this fills the first controller's high-speed
  // ports. The next one is 30, the first port of status.1; once that is taken too, 31 follows.
  for (int port = 1; port < 15; ++port) first = used(first, port, 3, "1-" + std::to_string(port));
  setStatus(first, fixture("status.1"));
  EXPECT_EQ(VhciUsbImport(dir_.path()).freePort(17, 5, 2), 30);
  setStatus(first, used(fixture("status.1"), 30, 3, "3-1"));
  EXPECT_EQ(VhciUsbImport(dir_.path()).freePort(17, 5, 2), 31);
}

TEST_F(VhciUsbImportTest, AttachFailuresSayWhy) {
  std::string second = fixture("status.1");
  for (int port = 45; port < 60; ++port) second = used(second, port, 5, "4-1");
  std::string first = fixture("status");
  for (int port = 15; port < 30; ++port) first = used(first, port, 5, "2-1");
  setStatus(first, second);
  EXPECT_EQ(attachError(5),
            "all 30 virtual USB 3 ports of this machine are in use");
  EXPECT_EQ(attachError(0),
            "cannot attach device 5 of bus 17: its speed 0 is not one USB/IP can carry");
  EXPECT_EQ(attachError(7),
            "cannot attach device 5 of bus 17: its speed 7 is not one USB/IP can carry");

  fs::remove(controller_ / "attach");
  fs::create_symlink("/dev/full", controller_ / "attach");
  EXPECT_EQ(attachError(3),
            "cannot attach device 5 of bus 17: vhci-hcd refuses it on port 1: No space left on "
            "device");

  for (int port = 0; port < 15; ++port) first = used(first, port, 3, "1-1");
  for (int port = 30; port < 45; ++port) second = used(second, port, 3, "3-1");
  setStatus(first, second);
  EXPECT_EQ(attachError(2), "all 30 virtual USB ports of this machine are in use");
  fs::remove_all(controller_);
  EXPECT_EQ(attachError(3),
            "cannot attach device 5 of bus 17: the kernel module vhci-hcd is not loaded (modprobe "
            "vhci-hcd; Debian's stock kernel has it)");
}

TEST_F(VhciUsbImportTest, AttachedFollowsTheStatusFiles) {
  // Port 2 is attached and its device not yet addressed: the kernel holds it.
  std::string first = fixture("status");
  const std::string idle = "hs  0002 004 000 00000000 000000 0-0";
  // State 005 is neither free (004) nor in use (006), and the busid is still 0-0, so neither the
  // busid nor state 006 alone can decide whether a port is attached. If the idle line were not
  // found, replace() would throw.
  first.replace(first.find(idle), idle.size(), "hs  0002 005 003 00110003 000005 0-0");
  setStatus(first, used(fixture("status.1"), 47, 5, "4-3"));
  VhciUsbImport usb(dir_.path());
  EXPECT_TRUE(usb.attached(0));
  EXPECT_FALSE(usb.attached(1));
  EXPECT_TRUE(usb.attached(2));
  EXPECT_TRUE(usb.attached(47));
  // A port that no controller lists counts as not attached.
  EXPECT_FALSE(usb.attached(999));
  fs::remove_all(controller_);
  EXPECT_FALSE(usb.attached(0));
}

TEST_F(VhciUsbImportTest, DetachWritesThePortOnlyWhenItHoldsADevice) {
  setStatus(fixture("status"), used(fixture("status.1"), 47, 5, "4-3"));
  // Created after setStatus(), whose own writes would otherwise be listed.
  test::WriteJournal journal(dir_.path());
  VhciUsbImport usb(dir_.path());
  // Port 1 is free, so this must write nothing; the journal below holds the request for 47 alone.
  usb.detach(1);
  usb.detach(47);
  EXPECT_EQ(journal.take(), Writes{"devices/platform/vhci_hcd.0/detach: 47"});
  fs::remove_all(controller_);
  // Without the controller this must return quietly; an exception would fail the test.
  usb.detach(0);
}

}  // namespace
}  // namespace lumaportd
