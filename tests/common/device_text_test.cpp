// The device text: what the library prints reads back to the same device,
// and nothing but the canonical text of a device reads at all.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tandrel/device.h"

namespace brannic {
namespace {

// Checks the text form of a device in both directions. Table rows build a device, compare its text
// with the expected one, parse it and print it again. Further tests push all byte values through
// the fields and damage valid texts one character at a time, holding the parser to one rule: a
// text is either refused or prints back unchanged. The last table lists texts that must give an
// empty device, which is how the parser reports failure.
struct RoundTrip {
  const char* name;
  std::function<Device()> make;
  const char* text;
};

Device local(const char* reverse, unsigned short port, const char* devname) {
  return Device(reverse, port, devname);
}

Device remote(const char* host, const char* reverse, unsigned short port,
              const char* hub, const char* usbport) {
  return Device(host, reverse, port, hub, usbport);
}

// Authorization is set directly, so these devices have no password. An empty nick leaves the nick
// option out of the text.
Device withOptions(Device device, bool auth, bool enc, bool comp,
                   const char* nick) {
  device.setAuthorization(auth);
  device.setEncryption(enc);
  device.setCompression(comp);
  device.setDeviceNick(nick);
  return device;
}

// Password, device name and client are not compared, because the short text does not carry them.
void expectSameDevice(const Device& expected, const Device& actual) {
  EXPECT_EQ(expected.isRemote(), actual.isRemote());
  EXPECT_EQ(expected.host(), actual.host());
  EXPECT_EQ(expected.reverse_host(), actual.reverse_host());
  EXPECT_EQ(expected.port(), actual.port());
  EXPECT_EQ(expected.kernel_devname(), actual.kernel_devname());
  EXPECT_EQ(expected.usbhub(), actual.usbhub());
  EXPECT_EQ(expected.usbport(), actual.usbport());
  EXPECT_EQ(expected.devicenick(), actual.devicenick());
  EXPECT_EQ(expected.authorization(), actual.authorization());
  EXPECT_EQ(expected.encryption(), actual.encryption());
  EXPECT_EQ(expected.compression(), actual.compression());
  EXPECT_EQ(expected.usbip(), actual.usbip());
}

// The bus id goes into the USB port field and "usbip" into the hub field. The flag is set
// separately, and it is what adds the ",usbip" option.
Device usbipPort(const char* host, const char* busid) {
  Device device(host, "", 3240, "usbip", busid);
  device.setUsbip(true);
  return device;
}

class DeviceTextRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(DeviceTextRoundTripTest, PrintsAndReadsBack) {
  const Device device = GetParam().make();
  ASSERT_TRUE(device);
  const std::string text = device.asString(false);
  EXPECT_EQ(GetParam().text, text);
  // The second argument tells the parser which kind to expect, true for local. It must match the
  // prefix of the text.
  const Device parsed(text, !device.isRemote());
  ASSERT_TRUE(parsed) << text;
  expectSameDevice(device, parsed);
  // Canonical: the text read back prints the same bytes.
  EXPECT_EQ(text, parsed.asString(false));
  // A local text is no remote one and the other way round.
  EXPECT_FALSE(Device(text, device.isRemote())) << text;
}

// A local text is "local:", the kernel name, "@", an optional reverse host with a colon, and the
// port. A remote text is "remote:", host, port, hub and USB port. Options follow in a fixed order:
// auth, enc, comp, reverse, nick, with usbip standing before nick. Options that are off or empty
// are left out. A host with colons is put in brackets, since its last group could otherwise be
// taken for the port, and a percent sign inside it still becomes %25.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTextRoundTripTest,
    testing::Values(
        RoundTrip{"Local", [] { return local("", 3240, "1-1.2"); },
                  "local:1-1.2@3240"},
        RoundTrip{"LocalReverseHost",
                  [] { return local("myhost", 3240, "1-1.2"); },
                  "local:1-1.2@myhost:3240"},
        RoundTrip{"LocalIpv6Reverse", [] { return local("fe80::1", 1, "2-1"); },
                  "local:2-1@[fe80::1]:1"},
        RoundTrip{
            "LocalAllOptions",
            [] {
              return withOptions(local("myhost", 3240, "1-1.2"), true, true,
                                 true, "office printer");
            },
            "local:1-1.2@myhost:3240,auth,enc,comp,nick=office%20printer"},
        RoundTrip{"LocalSomeOptions",
                  [] {
                    // The highest port, with a single option on: those that are off leave no empty
                    // place between commas.
                    return withOptions(local("", 65535, "10-4.3.2"), false,
                                       false, true, "");
                  },
                  "local:10-4.3.2@65535,comp"},
        RoundTrip{"NickSpecialBytes",
                  [] {
                    // Escapes are made per byte with uppercase hex digits, so the two bytes
                    // \xC3\xA9 become %C3%A9. The characters ~*+-._ stay as they are.
                    return withOptions(local("", 3240, "1-1"), false, true,
                                       false,
                                       "a,b%c d=\xC3\xA9:/@[]\t\"'~*+-._");
                  },
                  "local:1-1@3240,enc,nick=a%2Cb%25c%20d%3D%C3%A9%3A%2F%40%5B%"
                  "5D%09%22%27~*+-._"},
        RoundTrip{"ReverseHostSpecialBytes",
                  [] { return local("a,b@c", 3240, "1-1"); },
                  "local:1-1@a%2Cb%40c:3240"},
        RoundTrip{"Remote",
                  [] {
                    return withOptions(
                        remote("192.168.1.20", "", 3240, "usb1", "port1.2"),
                        true, false, false, "scanner");
                  },
                  "remote:192.168.1.20:3240/usb1/port1.2,auth,nick=scanner"},
        RoundTrip{
            "RemoteIpv6",
            [] { return remote("fe80::1%eth0", "", 3240, "usb1", "port1"); },
            "remote:[fe80::1%25eth0]:3240/usb1/port1"},
        RoundTrip{"RemoteEmptyHubAndPort",
                  [] { return remote("host", "", 3240, "", ""); },
                  "remote:host:3240//"},
        RoundTrip{"RemoteSlashesInFields",
                  [] { return remote("h/x", "", 3240, "a/b", "c,d"); },
                  "remote:h%2Fx:3240/a%2Fb/c%2Cd"},
        RoundTrip{
            "CallbackServer",
            [] {
              // A remote device has its reverse host among the options, not in the address as a
              // local one does, and the star needs no escape.
              return remote("TDCallbackServer", "*", 3240, "TDManualHub",
                            "TDManualPort");
            },
            "remote:TDCallbackServer:3240/TDManualHub/TDManualPort,reverse=*"},
        RoundTrip{"RemoteEverything",
                  [] {
                    return withOptions(
                        remote("::1", "back host", 9, "hub", "port"), true,
                        true, true, "n");
                  },
                  "remote:[::1]:9/hub/"
                  "port,auth,enc,comp,reverse=back%20host,nick=n"},
        RoundTrip{"UsbipServer",
                  [] { return usbipPort("192.168.1.20", "1-1.2"); },
                  "remote:192.168.1.20:3240/usbip/1-1.2,usbip"},
        RoundTrip{"UsbipWithNick",
                  [] {
                    Device device = usbipPort("h", "17-1");
                    device.setDeviceNick("stick");
                    return device;
                  },
                  "remote:h:3240/usbip/17-1,usbip,nick=stick"}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
      return info.param.name;
    });

TEST(DeviceTextTest, EveryByteOfAFieldRoundTrips) {
  // An int counter is needed: an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    // The letters on both sides keep the byte inside the field, and the std::string keeps a zero
    // byte that a C string would end at. For a colon the host becomes "x:y", which also exercises
    // the brackets.
    const std::string field = std::string("x") + static_cast<char>(byte) + "y";
    Device device(field, "", 3240, field, field);
    device.setDeviceNick(field);
    const Device parsed(device.asString(false), false);
    // Stops at the first byte that fails, and the message gives its value.
    ASSERT_TRUE(parsed) << byte;
    EXPECT_EQ(field, parsed.host()) << byte;
    EXPECT_EQ(field, parsed.usbhub()) << byte;
    EXPECT_EQ(field, parsed.devicenick()) << byte;
    EXPECT_EQ(device.asString(false), parsed.asString(false));
  }
}

// Whatever a damaged text reads as, it is canonical: it prints back as typed.
void expectCanonicalOrEmpty(const std::string& text, bool local) {
  const Device device(text, local);
  // Damage may still give a valid text. Turning port 3240 into 9240 reads as another device and
  // prints the same, while 0240 has to be refused because it would print back as 240.
  EXPECT_TRUE(!device || device.asString(false) == text) << text;
}

TEST(DeviceTextTest, DamagedTextsReadOnlyWhenCanonical) {
  // Between them the two texts cover brackets, escapes, the reverse option and both kinds of
  // address.
  const std::pair<const char*, bool> texts[] = {
      {"local:1-1.2@[fe80::1]:3240,auth,enc,comp,nick=a%20b", true},
      {"remote:host:3240/usb1/port1,auth,comp,reverse=*,nick=n%2C", false},
  };
  // Digits, hex letters in both cases, the separators of the format, a letter that is no hex
  // digit, and a zero byte.
  const char replacements[] = {'0', '9', 'A', 'a', '%', ',', ':', '@', '/',
                               '[', ']', '.', '-', '=', '*', 'z', '\0'};
  for (const auto& [text, local] : texts) {
    const std::string original = text;
    // Each position gives 35 damaged texts: 17 replacements, 17 insertions and one deletion.
    for (size_t i = 0; i < original.size(); ++i) {
      for (char c : replacements) {
        std::string damaged = original;
        damaged[i] = c;
        expectCanonicalOrEmpty(damaged, local);
        // Inserts the character before position i, so nothing is ever added after the last
        // character here.
        expectCanonicalOrEmpty(original.substr(0, i) + c + original.substr(i),
                               local);
      }
      // At the last position i + 1 equals the size, which substr accepts and answers with an empty
      // string.
      expectCanonicalOrEmpty(original.substr(0, i) + original.substr(i + 1),
                             local);
    }
  }
}

TEST(DeviceTextTest, NeverHoldsThePassword) {
  Device device("", 3240, "1-1");
  device.setPassword("s3cret");
  // The name makes the verbose text differ from the short one, so the search below covers the
  // longer form too.
  device.setDeviceName("name");
  EXPECT_EQ("local:1-1@3240,auth", device.asString(false));
  EXPECT_EQ(std::string::npos, device.asString(true).find("s3cret"));
  const Device parsed(device.asString(false), true);
  // The reader learns that a password is needed but not which one, so it has to be supplied
  // separately.
  EXPECT_TRUE(parsed.authorization());
  EXPECT_FALSE(parsed.hasPassword());
}

// The flag is the kind asked for, not the kind the text looks like; the rows for the wrong kind
// depend on that.
struct Rejection {
  const char* text;
  bool local;
};

class DeviceTextRejectionTest : public testing::TestWithParam<Rejection> {};

TEST_P(DeviceTextRejectionTest, GivesEmptyDevice) {
  // The text is added to the message because this table has no name generator and its rows are
  // known by index.
  EXPECT_FALSE(Device(GetParam().text, GetParam().local)) << GetParam().text;
}

// Many rows are readable but have a second spelling, which would break the rule that equal devices
// have equal texts. For example, %41 is a plain A that needs no escape, %2c should have uppercase
// digits, 03240 has a leading zero, and [myhost] has brackets without a colon inside. Options are
// refused when out of order, repeated, empty or of the wrong kind, such as reverse on a local
// device. The ports 65536 and 123456 must not wrap into range.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTextRejectionTest,
    testing::Values(
        // Other arguments of the console's commands.
        Rejection{"", true}, Rejection{"", false}, Rejection{"3240", true},
        Rejection{"3240", false}, Rejection{"host:3240", true},
        Rejection{"host:3240", false}, Rejection{"[fe80::1]:3240", true},
        Rejection{"[fe80::1]:3240", false}, Rejection{"all", true},
        Rejection{"all", false}, Rejection{"3240 1-1.2 office y n", true},
        // The wrong kind.
        Rejection{"local:1-1@3240", false},
        Rejection{"remote:host:3240/usb1/port1", true},
        // Spellings that are not canonical.
        Rejection{"local:1-1@3240,nick=a%2cb", true},
        Rejection{"local:1-1@3240,nick=%41", true},
        Rejection{"local:1-1@my%2Dhost:3240", true},
        Rejection{"local:1-1@03240", true},
        Rejection{"remote:host:03240//", false}, Rejection{"local:1-1@0", true},
        Rejection{"local:1-1@65536", true}, Rejection{"local:1-1@99999", true},
        Rejection{"local:1-1@123456", true}, Rejection{"local:1-1@+3240", true},
        Rejection{"local:1-1@3240,enc,auth", true},
        Rejection{"local:1-1@3240,enc,enc", true},
        Rejection{"local:1-1@3240,nick=a,auth", true},
        Rejection{"remote:h:1//,reverse=r,comp", false},
        Rejection{"local:1-1@3240,", true},
        Rejection{"local:1-1@3240,,enc", true},
        Rejection{"local:1-1@3240,nick=", true},
        Rejection{"remote:h:1//,reverse=", false},
        Rejection{"local:1-1@3240,reverse=x", true},
        Rejection{"local:1-1@3240,usbip", true},
        Rejection{"remote:h:3240/usbip/1-1,usbip,comp", false},
        Rejection{"remote:h:3240/usbip/1-1,usbip,usbip", false},
        Rejection{"remote:h:3240/usbip/1-1,reverse=r,usbip", false},
        Rejection{"local:1-1@3240,password=x", true},
        Rejection{"local:1-1@[myhost]:3240", true},
        Rejection{"local:1-1@[]:3240", true},
        Rejection{"local:1-1@:3240", true},
        Rejection{"remote:fe80::1:3240//", false},
        Rejection{"remote:[fe80::1]3240//", false},
        Rejection{"remote:[fe80::1:3240//", false},
        // Blanks, control characters and raw bytes.
        Rejection{"local:1-1@3240 ", true}, Rejection{" local:1-1@3240", true},
        Rejection{"local:1-1@3240,nick=a b", true},
        Rejection{"local:1-1@3240,nick=a\tb", true},
        Rejection{"local:1-1@3240\n", true},
        Rejection{"local:1-1@3240,nick=\xC3\xA9", true},
        Rejection{"local:1-1@3240 name=x", true},
        // Broken escapes.
        Rejection{"local:1-1@3240,nick=%", true},
        Rejection{"local:1-1@3240,nick=%4", true},
        Rejection{"local:1-1@3240,nick=%G1", true},
        // Bad structure.
        Rejection{"local:foo@3240", true},
        Rejection{"local:1-1/../x@3240", true},
        Rejection{"local:1-1%2F..%2Fx@3240", true},
        Rejection{"local:@3240", true}, Rejection{"local:1-1", true},
        Rejection{"local:1-1@", true}, Rejection{"LOCAL:1-1@3240", true},
        Rejection{"remote::3240//", false},
        Rejection{"remote:host:3240", false},
        Rejection{"remote:host:3240/a", false},
        Rejection{"remote:host:3240/a/b/c", false},
        Rejection{"remote:host/a/b", false},
        Rejection{"remote:host:0/a/b", false},
        Rejection{"remote:host:65536/a/b", false}));

}  // namespace
}  // namespace brannic
