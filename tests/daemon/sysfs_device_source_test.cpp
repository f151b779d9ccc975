/*
 * Checks how a sysfs tree is turned into LocalDevice values, both as a sorted list and by looking
 * up one name. Tests of ordinary reading share the fixture from basicSysfs(), while those that
 * need malformed, stray or missing entries build a small tree in a TempDir. Absent or unreadable
 * attributes are expected to give defaults, not errors.
 */
#include "devices/sysfs_device_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "daemon_process.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<LocalDevice>& devices) {
  std::vector<std::string> result;
  for (const LocalDevice& device : devices) result.push_back(device.name);
  return result;
}

TEST(SysfsDeviceSource, ReadsTheFixtureTreeWithoutInterfacesInNaturalOrder) {
  SysfsDeviceSource source(test::basicSysfs());
  std::vector<LocalDevice> devices = source.devices();
  EXPECT_EQ(names(devices),
            (std::vector<std::string>{"1-1", "1-1.2", "1-1.3", "2-1", "usb1"}));
}

TEST(SysfsDeviceSource, ReadsEveryAttribute) {
  SysfsDeviceSource source(test::basicSysfs());
  std::optional<LocalDevice> drive = source.find("1-1.3");
  // Stops the test here when nothing is found, since the lines below dereference the optional.
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->ports, 0);
  EXPECT_EQ(drive->info.vendor_id, 0x0781);
  EXPECT_EQ(drive->info.product_id, 0x5581);
  EXPECT_EQ(drive->info.bcd_device, 0x0100);
  EXPECT_EQ(drive->info.product, "Flash Drive");
  EXPECT_EQ(drive->info.manufacturer, "Acme Storage");
  EXPECT_EQ(drive->info.serial, "4C530001");
  EXPECT_EQ(drive->displayName(), "Flash Drive");
}

TEST(SysfsDeviceSource, ReadsTheClassesOfTheDeviceAndOfEachInterface) {
  SysfsDeviceSource source(test::basicSysfs());
  const std::optional<LocalDevice> hub = source.find("1-1");
  EXPECT_EQ(hub->deviceClass, 0x09);
  EXPECT_EQ(hub->interfaceClasses, std::vector<int>{0x09});
  const std::vector<LocalDevice> devices = source.devices();
  // The index relies on the sort order, so the name is checked before the classes.
  EXPECT_EQ(devices[1].name, "1-1.2");
  // In USB a device class of 0 means that the interfaces carry the class, which is why
  // hasClass(0x03) must look at them as well.
  EXPECT_EQ(devices[1].deviceClass, 0);
  EXPECT_EQ(devices[1].interfaceClasses, (std::vector<int>{0x03, 0x03}));
  EXPECT_TRUE(devices[1].hasClass(0x03));
  EXPECT_FALSE(devices[1].hasClass(0x08));
  EXPECT_EQ(source.find("1-1.3")->interfaceClasses, std::vector<int>{0x08});
  // A device without interface directories gives an empty list.
  EXPECT_EQ(source.find("2-1")->interfaceClasses, std::vector<int>{});
}

TEST(SysfsDeviceSource, HubsHaveTheirPortCount) {
  SysfsDeviceSource source(test::basicSysfs());
  EXPECT_EQ(source.find("usb1")->ports, 4);
  EXPECT_TRUE(source.find("1-1")->isHub());
  EXPECT_FALSE(source.find("1-1.2")->isHub());
}

TEST(SysfsDeviceSource, MissingFilesGiveZerosAndEmptyStrings) {
  SysfsDeviceSource source(test::basicSysfs());
  std::optional<LocalDevice> bare = source.find("2-1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->ports, 0);
  EXPECT_EQ(bare->info.vendor_id, 0x1a86);
  EXPECT_EQ(bare->info.product, "");
  EXPECT_EQ(bare->info.manufacturer, "");
  EXPECT_EQ(bare->info.serial, "");
  // Without a product string the display name falls back to the two ids in hex, vendor first.
  EXPECT_EQ(bare->displayName(), "USB device 1a86:7523");
  EXPECT_EQ(source.find("1-1.2")->info.serial, "");
}

TEST(SysfsDeviceSource, NamesThatAreNotDevicesAreNeverFound) {
  SysfsDeviceSource source(test::basicSysfs());
  // Joined to the devices path, "../devices/1-1.2" and "1-1/../1-1.2" would reach a real device
  // directory, so checking that the path exists is not enough. "9-9" has a proper form but no
  // directory.
  for (const char* name : {"", ".", "..", "../devices/1-1.2", "1-1/../1-1.2", "1-1.2:1.0",
                           "9-9"}) {
    EXPECT_FALSE(source.find(name)) << name;
  }
}

TEST(SysfsDeviceSource, BadNumbersReadAsZeroAndLongNamesSortByNumber) {
  test::TempDir root;
  fs::path devices = root.path() / "bus" / "usb" / "devices";
  // Compared as text, "1-1.10" would come before "1-1.2"; compared by number, the order is 2, 9,
  // 10.
  for (const char* name : {"1-1.10", "1-1.2", "1-1.9"}) fs::create_directories(devices / name);
  // "zz12" does not start with a hex digit and "-3" is no possible port count; both must read as 0
  // without dropping the device.
  std::ofstream(devices / "1-1.10" / "idVendor") << "zz12\n";
  std::ofstream(devices / "1-1.10" / "maxchild") << "-3\n";
  // A plain file beside the device directories must not be listed.
  std::ofstream(devices / "stray-file") << "not a device\n";
  SysfsDeviceSource source(root.path());
  std::vector<LocalDevice> found = source.devices();
  EXPECT_EQ(names(found), (std::vector<std::string>{"1-1.2", "1-1.9", "1-1.10"}));
  // Index 2 is 1-1.10, the device with the bad attributes, as it sorts last.
  EXPECT_EQ(found[2].info.vendor_id, 0);
  EXPECT_EQ(found[2].ports, 0);
}

TEST(SysfsDeviceSource, AMissingTreeHasNoDevices) {
  test::TempDir root;
  SysfsDeviceSource source(root.path());
  EXPECT_TRUE(source.devices().empty());
}

TEST(SysfsDeviceSource, ABusNeedsItsDevicesDirectory) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool hasBus;
  };
  const Case cases[] = {
      {"no root", [](const fs::path& root) { fs::remove(root); }, false},
      {"an empty root", [](const fs::path&) {}, false},
      {"bus/usb alone", [](const fs::path& root) { fs::create_directories(root / "bus/usb"); },
       false},
      {"a file for the devices directory",
       [](const fs::path& root) {
         fs::create_directories(root / "bus/usb");
         // Opening the stream creates the file even though no text is written to it.
         std::ofstream(root / "bus/usb/devices") << "";
       },
       false},
      {"an empty devices directory",
       [](const fs::path& root) { fs::create_directories(root / "bus/usb/devices"); }, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The root lies one level below the TempDir, so the "no root" case can delete it and leave the
    // TempDir's own directory in place.
    fs::path root = dir.path() / "sys";
    fs::create_directory(root);
    c.make(root);
    EXPECT_EQ(SysfsDeviceSource::hasBus(root), c.hasBus) << c.what;
  }
  EXPECT_TRUE(SysfsDeviceSource::hasBus(test::basicSysfs()));
}

}  // namespace
}  // namespace lumaportd
