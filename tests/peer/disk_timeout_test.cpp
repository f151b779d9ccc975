// A client with the default grace time makes the disk of a device it
// connects wait out a stall that long: the disk that appears on the virtual
// port gets a longer command timeout.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "two_daemons.h"

namespace peer_test {
namespace {

namespace fs = std::filesystem;
using testing_process::readFile;

TEST_F(TwoDaemonsTest, TheDiskOfAConnectedDeviceWaitsOutTheGraceTime) {
  share("n", "n");
  const std::string device = addExplored();
  EXPECT_EQ(client.console({"connect", device}).status, 0);
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  ASSERT_TRUE(attached(0));

  // The client's kernel shows the device on vhci port 0, and its disk sdb
  // a moment later, as the fixture tree has them.
  fs::copy(LUMAPORT_FIXTURE_VHCI_DISKS, client.sysfs(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string raised =
      "raised the command timeout of sdb on virtual port 0 from 30 s to 90 s to cover the grace "
      "time";
  EXPECT_TRUE(testing_process::waitUntil(
      [&] { return client.log().find(raised) != std::string::npos; }, 30s))
      << client.log();
  EXPECT_EQ(readFile(client.sysfs() +
                     "/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/host2/target2:0:0/2:0:0:0/"
                     "timeout"),
            "90");
}

}  // namespace
}  // namespace peer_test
