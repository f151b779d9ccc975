/*
 * Feeds hand-made kernel datagrams to parseUevent and checks which of them count as a USB device
 * coming or going. The table pairs the bytes with the expected event, where nullopt means that the
 * datagram is to be ignored, and one parameterised test compares the two.
 */
#include "devices/uevent.h"

#include <gtest/gtest.h>

namespace lumaportd {
namespace {

// A datagram as the kernel sends it: header and KEY=value entries, NUL-ended.
std::string datagram(const std::string& action, const std::string& devpath,
                     const std::string& devtype, const std::string& subsystem = "usb") {
  const std::string entries[] = {action + "@" + devpath, "ACTION=" + action,
                                 "DEVPATH=" + devpath,   "SUBSYSTEM=" + subsystem,
                                 "DEVTYPE=" + devtype,   "SEQNUM=4711"};
  std::string text;
  // Adding the character '\0' keeps the NUL inside the string, where a "\0" literal would add
  // nothing.
  for (const std::string& entry : entries) text += entry + '\0';
  return text;
}

const std::string kPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";

struct Case {
  const char* name;
  std::string bytes;
  std::optional<Uevent> expected;
};

class UeventParseTest : public testing::TestWithParam<Case> {};

TEST_P(UeventParseTest, KeepsOnlyUsbDevicesComingAndGoing) {
  std::optional<Uevent> event = parseUevent(GetParam().bytes.data(), GetParam().bytes.size());
  // Once both sides agree on having a value, the return below makes it valid to dereference both.
  ASSERT_EQ(event.has_value(), GetParam().expected.has_value());
  if (!event) return;
  EXPECT_EQ(event->action, GetParam().expected->action);
  EXPECT_EQ(event->devname, GetParam().expected->devname);
}

// NoHeader drops "add@", the path and its NUL, which is the path's length plus 5, so the text
// starts at ACTION=. FromUdev passes the length 8 to keep the NUL after "libudev". CutShort ends
// inside the header, which is 51 characters long here, so its 40 bytes hold no NUL and no entry.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, UeventParseTest,
    testing::Values(
        Case{"Add", datagram("add", kPath, "usb_device"), Uevent{Uevent::Action::kAdd, "1-1.2"}},
        Case{"Remove", datagram("remove", kPath, "usb_device"),
             Uevent{Uevent::Action::kRemove, "1-1.2"}},
        Case{"RootHub", datagram("add", "/devices/pci0000:00/usb3", "usb_device"),
             Uevent{Uevent::Action::kAdd, "usb3"}},
        Case{"Interface", datagram("add", kPath + "/1-1.2:1.0", "usb_interface"), std::nullopt},
        Case{"Bind", datagram("bind", kPath, "usb_device"), std::nullopt},
        Case{"OtherSubsystem", datagram("add", "/devices/virtual/block/loop0", "disk", "block"),
             std::nullopt},
        Case{"NotADeviceName", datagram("add", "/devices/x/..", "usb_device"), std::nullopt},
        Case{"NoHeader", datagram("add", kPath, "usb_device").substr(kPath.size() + 5),
             std::nullopt},
        Case{"FromUdev", std::string("libudev\0", 8) + "ACTION=add", std::nullopt},
        Case{"Empty", "", std::nullopt},
        Case{"CutShort", datagram("add", kPath, "usb_device").substr(0, 40), std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
