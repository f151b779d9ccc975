// A device described for USB/IP from its sysfs attributes.
#include "usbip/usbip_device_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sysfs_tree.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

// Each test starts from a fresh sysfs tree with one plugged device, which a test may then damage.
class UsbipDeviceReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    tree_.plug("17-1", "Stick");
    tree_.describeForUsbip("17-1", 17, 2);
  }

  fs::path device() const { return fs::path(tree_.root()) / "bus/usb/devices/17-1"; }

  // Declared before reader_, whose initializer calls root() on it: members are initialised in
  // declaration order.
  test::SysfsTree tree_;
  UsbipDeviceReader reader_{tree_.root()};
};

TEST_F(UsbipDeviceReaderTest, ReadsEveryFieldAndTheActiveConfigurationsInterfaces) {
  std::optional<UsbipDevice> read = reader_.read("17-1");
  ASSERT_TRUE(read);
  UsbipDevice expected;
  // The expected path is the resolved one, not the bus/usb/devices entry; canonical() also throws
  // if that entry does not exist.
  expected.path = fs::canonical(device()).string();
  expected.busid = "17-1";
  expected.busnum = 17;
  expected.devnum = 2;
  expected.speed = 3;
  expected.idVendor = 0x1d6b;
  expected.idProduct = 0x0104;
  expected.bcdDevice = 0x0100;
  expected.bConfigurationValue = 1;
  expected.bNumConfigurations = 2;
  expected.bNumInterfaces = 1;
  expected.interfaces = {{0x08, 0x06, 0x50}};
  EXPECT_EQ(*read, expected);
}

TEST_F(UsbipDeviceReaderTest, AnUnconfiguredDeviceHasNoInterfaces) {
  // Opening the file for writing truncates it, so only a newline is left. That reads as
  // configuration 0, and the device as a whole still counts as readable.
  std::ofstream(device() / "bConfigurationValue") << "\n";
  std::optional<UsbipDevice> read = reader_.read("17-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bConfigurationValue, 0);
  EXPECT_TRUE(read->interfaces.empty());
}

TEST_F(UsbipDeviceReaderTest, ADeviceThatCannotBeDescribedIsNotRead) {
  struct Case {
    const char* attribute;
    const char* text;  // nullptr: the file is gone
  };
  // Each case damages one attribute: a missing file, text that is no number, an unknown speed, a
  // letter beyond hex, a value too large and an empty line. "100" in hex is 256, one more than a
  // byte holds.
  const Case cases[] = {{"busnum", nullptr},  {"devnum", "x"},         {"speed", "53"},
                        {"idVendor", "1g6b"}, {"bDeviceClass", "100"}, {"bNumConfigurations", ""}};
  for (const Case& c : cases) {
    // A new tree per case keeps the damage of earlier cases out, so a refusal can only come from
    // this attribute.
    test::SysfsTree tree;
    tree.plug("17-1", "Stick");
    tree.describeForUsbip("17-1", 17, 2);
    const fs::path file = fs::path(tree.root()) / "bus/usb/devices/17-1" / c.attribute;
    if (c.text) {
      std::ofstream(file) << c.text << "\n";
    } else {
      fs::remove(file);
    }
    EXPECT_FALSE(UsbipDeviceReader(tree.root()).read("17-1")) << c.attribute;
  }
  EXPECT_FALSE(reader_.read("9-9"));
  EXPECT_FALSE(reader_.read("../17-1"));
}

}  // namespace
}  // namespace lumaportd
