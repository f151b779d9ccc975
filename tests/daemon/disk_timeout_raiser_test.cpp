// The disks of a device on a virtual port wait out the grace time: their
// command timeouts are raised once, and only when they are shorter.
#include "remote/disk_timeout_raiser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the fixture's vhci-hcd with its devices and disks.
class DiskTimeoutRaiserTest : public ::testing::Test {
 protected:
  DiskTimeoutRaiserTest() {
    fs::copy(LUMAPORT_FIXTURE_VHCI_DISKS, dir_.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // The command timeout file of a disk in the SCSI device `device` of the
  // USB device `busid`'s SCSI host `host`.
  fs::path timeoutFile(const std::string& busid, const std::string& host,
                       const std::string& device) const {
    return dir_.path() / "bus/usb/devices" / busid / (busid + ":1.0") / ("host" + host) /
           ("target" + host + ":0:0") / device / "timeout";
  }
  std::string timeoutOf(const std::string& busid, const std::string& host,
                        const std::string& device) const {
    std::ifstream in(timeoutFile(busid, host, device));
    std::string text;
    in >> text;
    return text;
  }
  void setTimeoutOf(const std::string& busid, const std::string& host, const std::string& device,
                    const std::string& seconds) {
    std::ofstream(timeoutFile(busid, host, device)) << seconds << '\n';
  }

  test::TempDir dir_;
  VhciDisks disks_{dir_.path()};
  std::vector<std::string> lines_;
  Logger logger_{[this](int, const std::string& line) { lines_.push_back(line); }};
};

TEST_F(DiskTimeoutRaiserTest, RaisesShorterTimeoutsOnceAndLeavesLongerOnes) {
  DiskTimeoutRaiser raiser(disks_, 60s, logger_);
  for (int port : {0, 1, 2, 15}) raiser.check(port);
  const std::vector<std::string> raised = {
      "raised the command timeout of sdb on virtual port 0 from 30 s to 90 s to cover the grace "
      "time",
      "raised the command timeout of sdd on virtual port 15 from 30 s to 90 s to cover the grace "
      "time",
      "raised the command timeout of sde on virtual port 15 from 30 s to 90 s to cover the grace "
      "time",
  };
  EXPECT_EQ(lines_, raised);
  EXPECT_EQ(timeoutOf("3-1", "2", "2:0:0:0"), "90");
  EXPECT_EQ(timeoutOf("3-3", "3", "3:0:0:0"), "180");
  EXPECT_EQ(timeoutOf("4-1", "4", "4:0:0:0"), "90");
  EXPECT_EQ(timeoutOf("4-1", "4", "4:0:0:1"), "90");

  // Once per disk: what its user sets afterwards stays.
  setTimeoutOf("3-1", "2", "2:0:0:0", "45");
  raiser.check(0);
  EXPECT_EQ(lines_.size(), raised.size());
  EXPECT_EQ(timeoutOf("3-1", "2", "2:0:0:0"), "45");

  // A disk that appears later on a port already looked at.
  const fs::path late = dir_.path() / "bus/usb/devices/3-2/3-2:1.0/host5/target5:0:0/5:0:0:0";
  fs::create_directories(late / "block/sdf");
  std::ofstream(late / "timeout") << "30\n";
  raiser.check(1);
  ASSERT_EQ(lines_.size(), raised.size() + 1);
  EXPECT_EQ(lines_.back(),
            "raised the command timeout of sdf on virtual port 1 from 30 s to 90 s to cover the "
            "grace time");

  // Once the device has gone from the port, a disk there is a new one.
  raiser.forget(0);
  raiser.check(0);
  ASSERT_EQ(lines_.size(), raised.size() + 2);
  EXPECT_EQ(lines_.back(),
            "raised the command timeout of sdb on virtual port 0 from 45 s to 90 s to cover the "
            "grace time");
}

TEST_F(DiskTimeoutRaiserTest, WithoutAGraceTimeNothingIsTouched) {
  DiskTimeoutRaiser raiser(disks_, 0s, logger_);
  for (int port : {0, 1, 2, 15}) raiser.check(port);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(timeoutOf("3-1", "2", "2:0:0:0"), "30");
  EXPECT_EQ(timeoutOf("4-1", "4", "4:0:0:1"), "30");
}

}  // namespace
}  // namespace lumaportd
