// Devices and descriptor data as JSON: exact members, strict types.
#include "wire/device_json.h"

#include <gtest/gtest.h>

namespace wire {
namespace {

using nlohmann::json;

// Checks the conversion of devices and descriptor data to JSON and back, plus the typed member
// readers. Fixture devices go through deviceToJson, and results are mostly compared as whole JSON
// objects, so a lost or extra member shows as a difference. Input that breaks a type or range must
// end in DecodeError. Most rows of the rejection table come from the local object kLocal with one
// member changed or dropped, so a row has a single reason to fail.
brannic::Device sharedPrinter() {
  brannic::Device device("back", 3240, "1-1.2");
  device.setDeviceNick("office");
  device.setDeviceName("Printer");
  device.setSharedWith("10.0.0.2");
  device.setEncryption(true);
  device.setPassword("secret");
  return device;
}

TEST(DeviceJsonTest, LocalDeviceMembers) {
  // The members that mean nothing for a local port (host, hub, usbport) are still written, as
  // empty strings. "auth" is true although the fixture never sets it, because setting a password
  // turns authorization on.
  const json expected = {{"remote", false},        {"host", ""},
                         {"reverse_host", "back"}, {"port", 3240},
                         {"devname", "1-1.2"},     {"hub", ""},
                         {"usbport", ""},          {"nick", "office"},
                         {"name", "Printer"},      {"shared_with", "10.0.0.2"},
                         {"auth", true},           {"enc", true},
                         {"comp", false}};
  EXPECT_EQ(expected, deviceToJson(sharedPrinter(), false));
  // The second argument adds the password and changes nothing else.
  json withPassword = expected;
  withPassword["password"] = "secret";
  EXPECT_EQ(withPassword, deviceToJson(sharedPrinter(), true));
}

TEST(DeviceJsonTest, RoundTripKeepsEverything) {
  brannic::Device remote("fe80::1", "*", 9, "usb1", "port1");
  remote.setCompression(true);
  remote.setPassword("pw");
  // This has to follow setPassword, which switches authorization on. The pair of password held and
  // authorization off also catches a decoder that applies the password last, since the device
  // would come back with "auth" true.
  remote.setAuthorization(false);
  brannic::Device usbip("h", "", 3240, "usbip", "17-1");
  usbip.setUsbip(true);
  for (const brannic::Device& device : {sharedPrinter(), remote, usbip}) {
    const brannic::Device back = deviceFromJson(deviceToJson(device, true));
    // Both sides are written with the password, so losing it on the way would fail here.
    EXPECT_EQ(deviceToJson(device, true), deviceToJson(back, true));
  }
  // The fallback is false, so a true result proves that the member was written. A device without
  // the flag leaves the member out.
  EXPECT_EQ(deviceToJson(usbip, false).value("usbip", false), true);
  EXPECT_FALSE(deviceToJson(remote, false).contains("usbip"));
}

TEST(DeviceJsonTest, MissingOptionalMembersDefault) {
  const brannic::Device device =
      deviceFromJson({{"remote", true}, {"port", 1}, {"host", "h"}});
  ASSERT_TRUE(device);
  EXPECT_EQ("", device.usbhub());
  EXPECT_FALSE(device.authorization());
  EXPECT_FALSE(device.hasPassword());
}

struct BadDevice {
  const char* name;
  json object;
};

class DeviceJsonRejectionTest : public testing::TestWithParam<BadDevice> {};

TEST_P(DeviceJsonRejectionTest, Throws) {
  EXPECT_THROW(deviceFromJson(GetParam().object), DecodeError);
}

// The rows NoRemote, NoPort and NoDevname drop one of these members in turn and expect a throw, so
// a local device needs all three.
const json kLocal = {{"remote", false}, {"port", 3240}, {"devname", "1-1"}};

json with(const char* key, json value) {
  json object = kLocal;
  // Overwrites a member that kLocal has, such as "port", or adds one that it lacks, such as
  // "nick".
  object[key] = std::move(value);
  return object;
}

json without(const char* key) {
  json object = kLocal;
  // Erasing an absent key does nothing, so the key has to be one of kLocal's or the row would test
  // the unchanged object.
  object.erase(key);
  return object;
}

// The port rows guard against narrowing before the range check: cut to 16 bits, 65536 would become
// 0 and 18446744073709551615 would become 65535, a valid port. NickNull shows that an optional
// member may be absent but not null.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceJsonRejectionTest,
    testing::Values(
        BadDevice{"NotObject", json::array({1})},
        BadDevice{"NoRemote", without("remote")},
        BadDevice{"NoPort", without("port")},
        BadDevice{"RemoteString", with("remote", "no")},
        BadDevice{"PortString", with("port", "3240")},
        BadDevice{"PortFloat", with("port", 3240.5)},
        BadDevice{"PortZero", with("port", 0)},
        BadDevice{"PortTooBig", with("port", 65536)},
        BadDevice{"PortNegative", with("port", -1)},
        BadDevice{"PortHuge", with("port", 18446744073709551615ull)},
        BadDevice{"DevnameNumber", with("devname", 1)},
        BadDevice{"DevnamePath", with("devname", "1-1/../x")},
        BadDevice{"NoDevname", without("devname")},
        BadDevice{"NickNull", with("nick", nullptr)},
        BadDevice{"AuthString", with("auth", "true")},
        BadDevice{"EncNumber", with("enc", 1)},
        BadDevice{"PasswordNumber", with("password", 1)},
        BadDevice{"RemoteWithoutHost",
                  json{{"remote", true}, {"port", 1}, {"hub", "h"}}}),
    [](const testing::TestParamInfo<BadDevice>& info) {
      return info.param.name;
    });

TEST(DeviceJsonTest, InfoRoundTripAndChecks) {
  brannic::DeviceInfo info;
  info.vendor_id = 0x046d;
  info.product_id = 0xc52b;
  info.bcd_device = 0x1201;
  info.product = "Receiver";
  info.manufacturer = "Maker";
  info.serial = "";
  const json object = infoToJson(info);
  const brannic::DeviceInfo back = infoFromJson(object);
  EXPECT_EQ(object, infoToJson(back));
  // Descriptor members are optional, and a missing id reads as 0.
  EXPECT_EQ(0, infoFromJson(json::object()).vendor_id);
  // One above the 16-bit range, which would wrap to 0 if it were not checked.
  EXPECT_THROW(infoFromJson({{"vendor_id", 65536}}), DecodeError);
  EXPECT_THROW(infoFromJson({{"vendor_id", "1"}}), DecodeError);
  EXPECT_THROW(infoFromJson({{"serial", 1}}), DecodeError);
  EXPECT_THROW(infoFromJson(json::array()), DecodeError);
}

TEST(DeviceJsonTest, MemberAccessorsCheckTypes) {
  const json message = {{"s", "x"}, {"b", true}, {"i", -5}, {"f", 1.5}};
  EXPECT_EQ("x", stringMember(message, "s"));
  EXPECT_TRUE(boolMember(message, "b"));
  EXPECT_EQ(-5, intMember(message, "i"));
  EXPECT_THROW(stringMember(message, "b"), DecodeError);
  EXPECT_THROW(boolMember(message, "i"), DecodeError);
  // A fraction is refused rather than cut to 1, and a boolean is not taken as 0 or 1.
  EXPECT_THROW(intMember(message, "f"), DecodeError);
  EXPECT_THROW(intMember(message, "b"), DecodeError);
  EXPECT_THROW(stringMember(message, "missing"), DecodeError);
}

}  // namespace
}  // namespace wire
