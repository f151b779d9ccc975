// The disks of the devices on vhci-hcd's ports, found through sysfs.
#include "kernel/vhci_disks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

// Keeps the order of disks(), so the case with two LUNs also checks that sdd comes before sde.
std::vector<std::string> names(const std::vector<VhciDisk>& disks) {
  std::vector<std::string> found;
  for (const VhciDisk& disk : disks) found.push_back(disk.name);
  return found;
}

TEST(VhciDisks, FindsTheDisksOfTheDeviceOnEachPort) {
  const VhciDisks disks(LUMAPORT_FIXTURE_VHCI_DISKS);
  struct Case {
    int port;
    std::vector<std::string> disks;
  };
  const Case cases[] = {
      {0, {"sdb"}},
      {1, {}},  // its disk has not appeared yet
      {2, {"sdc"}},
      {15, {"sdd", "sde"}},  // a card reader's two LUNs, on the super-speed bus
      {3, {}},               // free
      {60, {}},              // no such port
  };
  for (const Case& c : cases) EXPECT_EQ(names(disks.disks(c.port)), c.disks) << c.port;

  const std::vector<VhciDisk> found = disks.disks(0);
  ASSERT_EQ(found.size(), 1u);
  // The path runs through the bus/usb/devices entry as it was walked, with no links resolved; a
  // canonical path could compare unequal.
  EXPECT_EQ(found[0].device, fs::path(LUMAPORT_FIXTURE_VHCI_DISKS) /
                                 "bus/usb/devices/3-1/3-1:1.0/host2/target2:0:0/2:0:0:0");
}

TEST(VhciDisks, NoneWithoutVhci) {
  test::TempDir empty;
  EXPECT_TRUE(VhciDisks(empty.path()).disks(0).empty());
}

TEST(VhciDisks, ReadsAndSetsTheCommandTimeout) {
  test::TempDir dir;
  // The test changes a timeout and deletes a directory, so it works on a copy and leaves the
  // fixture alone. copy_symlinks keeps links as links instead of copying what they lead to.
  fs::copy(LUMAPORT_FIXTURE_VHCI_DISKS, dir.path(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const VhciDisks disks(dir.path());
  const std::vector<VhciDisk> found = disks.disks(2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(disks.timeout(found[0]), 180u);
  // setTimeout() reports success as 0; the value is then read back through the tree.
  EXPECT_EQ(disks.setTimeout(found[0], 240), 0);
  EXPECT_EQ(disks.timeout(found[0]), 240u);

  // found[0] now outlives its directory. Using it must give an empty optional or a nonzero result,
  // not an exception.
  fs::remove_all(found[0].device);  // the device went
  EXPECT_EQ(disks.timeout(found[0]), std::nullopt);
  EXPECT_NE(disks.setTimeout(found[0], 240), 0);
  EXPECT_TRUE(disks.disks(2).empty());
}

}  // namespace
}  // namespace lumaportd
