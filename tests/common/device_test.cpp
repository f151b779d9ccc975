// Device as a shared handle: validity of the two kinds of port, the option
// rules and update().
#include "tandrel/device.h"

#include <gtest/gtest.h>

namespace brannic {
namespace {

// Drives Device through its constructors, setters and getters. Three arguments build a local port
// and five a remote one, and unusable arguments give a device that tests false instead of an
// exception. The option tests follow how a password moves authorization, and the update tests copy
// from a local device into a remote one to show which fields travel and which stay. An empty
// device has no state to change, so its setters are ignored and its getters return empty strings,
// zero or false.
TEST(DeviceTest, EmptyDeviceTestsFalseAndIgnoresSetters) {
  Device empty;
  EXPECT_FALSE(empty);
  empty.setDeviceNick("x");
  empty.setPassword("secret");
  empty.setEncryption(true);
  EXPECT_EQ("", empty.devicenick());
  EXPECT_FALSE(empty.hasPassword());
  EXPECT_FALSE(empty.authorization());
  EXPECT_FALSE(empty.encryption());
  EXPECT_EQ(0, empty.port());
  EXPECT_FALSE(empty.isRemote());
  EXPECT_EQ("", empty.asString(false));
  EXPECT_EQ("", empty.asString(true));
}

TEST(DeviceTest, LocalPortNeedsKernelNameAndTcpPort) {
  struct Case {
    const char* devname;
    unsigned short port;
    bool valid;
  };
  // A kernel name is a bus number, a hyphen and port numbers joined by dots, as in 12-3.4.5. Hub
  // names (usb1), interface names (1-1:1.0), paths and trailing blanks are refused. The ports 1
  // and 65535 are the ends of the valid range.
  const Case cases[] = {
      {"1-1", 3240, true},       {"1-1.2", 1, true},
      {"12-3.4.5", 65535, true}, {"1-1", 0, false},
      {"", 3240, false},         {"1", 3240, false},
      {"usb1", 3240, false},     {"1-", 3240, false},
      {"-1", 3240, false},       {"1-1.", 3240, false},
      {"1-1..2", 3240, false},   {"1-1:1.0", 3240, false},
      {"1-1/../x", 3240, false}, {"1-1 ", 3240, false},
  };
  for (const Case& c : cases) {
    const Device device("host", c.port, c.devname);
    EXPECT_EQ(c.valid, static_cast<bool>(device)) << c.devname << " " << c.port;
    if (!c.valid) continue;
    EXPECT_FALSE(device.isRemote());
    EXPECT_EQ(c.devname, device.kernel_devname());
    // The first argument of the local constructor is the reverse host, so host() stays empty.
    EXPECT_EQ("host", device.reverse_host());
    EXPECT_EQ("", device.host());
  }
}

TEST(DeviceTest, RemotePortNeedsHostAndTcpPort) {
  EXPECT_FALSE(Device("", "", 3240, "h", "p"));
  EXPECT_FALSE(Device("host", "", 0, "h", "p"));
  // Hub and port names may be empty; a host and a nonzero TCP port are enough.
  const Device device("host", "", 3240, "", "");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device.isRemote());
  EXPECT_EQ("host", device.host());
  EXPECT_EQ(3240, device.port());
  EXPECT_EQ("", device.kernel_devname());
}

TEST(DeviceTest, NewDeviceHasEverythingOff) {
  const Device device("", 3240, "1-1");
  EXPECT_FALSE(device.encryption());
  EXPECT_FALSE(device.compression());
  EXPECT_FALSE(device.authorization());
  EXPECT_FALSE(device.hasPassword());
  EXPECT_EQ("", device.password());
}

TEST(DeviceTest, PasswordDrivesAuthorizationButNotTheOtherWayRound) {
  Device device("", 3240, "1-1");
  device.setPassword("secret");
  EXPECT_TRUE(device.authorization());
  EXPECT_TRUE(device.hasPassword());
  EXPECT_EQ("secret", device.password());
  // Switching authorization off keeps the stored password.
  device.setAuthorization(false);
  EXPECT_FALSE(device.authorization());
  EXPECT_TRUE(device.hasPassword());
  // An empty password removes the stored one and takes authorization down with it.
  device.setPassword("");
  EXPECT_FALSE(device.authorization());
  EXPECT_FALSE(device.hasPassword());
  // Authorization without a password is a legal state. A device read from its text ends up like
  // this, because the text carries "auth" but no password.
  device.setAuthorization(true);
  EXPECT_TRUE(device.authorization());
  EXPECT_FALSE(device.hasPassword());
}

TEST(DeviceTest, CopiesShareOneState) {
  Device original("", 3240, "1-1");
  // Copies the handle, not the state, so the changes below are seen from both sides.
  Device copy = original;
  copy.setDeviceNick("printer");
  copy.setCompression(true);
  original.setSharedWith("client");
  EXPECT_EQ("printer", original.devicenick());
  EXPECT_TRUE(original.compression());
  EXPECT_EQ("client", copy.sharedWith());
}

// Target and source differ in kind, host, port and names, so an identity field copied by mistake
// would be noticed.
class DeviceUpdateTest : public testing::Test {
 protected:
  DeviceUpdateTest() : target_("localhost", "", 3240, "usb1", "port1") {
    target_.setDeviceNick("old nick");
    source_.setDeviceName("Printer");
    source_.setSharedWith("client");
    source_.setDeviceNick("new nick");
    source_.setEncryption(true);
    source_.setCompression(true);
    // Also turns authorization on in the source, which the test with settings expects to find in
    // the target.
    source_.setPassword("secret");
  }
  void expectIdentityKept() {
    EXPECT_TRUE(target_.isRemote());
    EXPECT_EQ("localhost", target_.host());
    EXPECT_EQ(3240, target_.port());
    EXPECT_EQ("usb1", target_.usbhub());
    EXPECT_EQ("port1", target_.usbport());
  }
  Device target_;
  // Built before the constructor body runs, so the body can already call its setters.
  Device source_{"other", 4000, "2-1"};
};

TEST_F(DeviceUpdateTest, WithoutSettingsTakesNameAndClientOnly) {
  target_.update(source_, false);
  EXPECT_EQ("Printer", target_.devicename());
  EXPECT_EQ("client", target_.sharedWith());
  EXPECT_EQ("old nick", target_.devicenick());
  EXPECT_FALSE(target_.encryption());
  EXPECT_FALSE(target_.hasPassword());
  expectIdentityKept();
}

TEST_F(DeviceUpdateTest, WithSettingsTakesOptionsAndPasswordToo) {
  target_.update(source_, true);
  EXPECT_EQ("new nick", target_.devicenick());
  EXPECT_TRUE(target_.authorization());
  EXPECT_TRUE(target_.encryption());
  EXPECT_TRUE(target_.compression());
  EXPECT_EQ("secret", target_.password());
  // The source's reverse host "other" belongs to its identity and is not taken over, even with
  // settings.
  EXPECT_EQ("", target_.reverse_host());
  expectIdentityKept();
}

TEST_F(DeviceUpdateTest, EmptySourceChangesNothing) {
  // Settings are asked for here, so a copy from the empty device would have blanked the nick.
  target_.update(Device(), true);
  EXPECT_EQ("old nick", target_.devicenick());
}

TEST(DeviceTest, VerboseTextAddsNameAndClientEscaped) {
  Device device("", 3240, "1-1");
  device.setPassword("secret");
  EXPECT_EQ("local:1-1@3240,auth", device.asString(true));
  device.setDeviceName("USB Printer");
  // A blank separates the parts of the verbose text, so a blank inside a name has to be escaped as
  // %20.
  EXPECT_EQ("local:1-1@3240,auth name=USB%20Printer", device.asString(true));
  device.setSharedWith("10.0.0.2");
  EXPECT_EQ("local:1-1@3240,auth name=USB%20Printer client=10.0.0.2",
            device.asString(true));
  device.setDeviceName("");
  EXPECT_EQ("local:1-1@3240,auth client=10.0.0.2", device.asString(true));
  EXPECT_EQ("local:1-1@3240,auth", device.asString(false));
  // The verbose text is for display and does not read back as a device.
  EXPECT_FALSE(Device(device.asString(true), true));
}

}  // namespace
}  // namespace brannic
