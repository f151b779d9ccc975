// The USB/IP coder against byte vectors written from the field tables of the
// kernel's protocol documentation, and its decoders against damaged input.
#include "usbip/usbip_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaportd {
namespace {

// Takes ints so that values above 0x7f, such as 0x80, can be listed without a narrowing error; the
// cast keeps the low byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// `text` followed by zero bytes up to `size`.
std::string padded(const std::string& text, std::size_t size) {
  // `text` must not be longer than `size`, or the unsigned subtraction wraps round. padded("3-2",
  // 32) adds 29 zero bytes.
  return text + std::string(size - text.size(), '\0');
}

const char kPath[] = "/sys/devices/pci0000:00/0000:00:1d.1/usb3/3-2";

UsbipDevice stick() {
  UsbipDevice device;
  device.path = kPath;
  device.busid = "3-2";
  device.busnum = 3;
  device.devnum = 2;
  device.speed = 3;
  device.idVendor = 0x1d6b;
  device.idProduct = 0x0104;
  device.bcdDevice = 0x0100;
  device.bDeviceClass = 0xef;
  device.bDeviceSubClass = 0x02;
  device.bDeviceProtocol = 0x01;
  device.bConfigurationValue = 1;
  device.bNumConfigurations = 1;
  device.bNumInterfaces = 2;
  device.interfaces = {{0x08, 0x06, 0x50}, {0x03, 0x01, 0x02}};
  return device;
}

// The fixed part of stick(), from busnum on: every field big-endian.
std::string stickNumbers() {
  // Three 4-byte numbers, three 2-byte ones and six single bytes: 12 + 6 + 6 = 24 bytes. With the
  // 256-byte path and the 32-byte busid a device takes 312 bytes, or 0x138.
  return bytes({0,    0,    0,    3,    0,    0,    0,    2,    0,    0,    0,    3,
                0x1d, 0x6b, 0x01, 0x04, 0x01, 0x00, 0xef, 0x02, 0x01, 0x01, 0x01, 0x02});
}

TEST(UsbipMessages, RequestsAreByteExact) {
  // The header is the version 0x0111, the operation and a 4-byte status. The list request is
  // nothing more; the import request adds the busid in its 32-byte field.
  EXPECT_EQ(encodeDevlistRequest(), bytes({0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0}));
  EXPECT_EQ(encodeImportRequest("3-2"),
            bytes({0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0}) + padded("3-2", 32));
}

TEST(UsbipMessages, DevlistReplyIsByteExact) {
  // An empty list still carries its 4-byte count, so the reply has 12 bytes and not just the 8 of
  // the header.
  EXPECT_EQ(encodeDevlistReply({}), bytes({0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::string expected = bytes({0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 1}) +
                               padded(kPath, 256) + padded("3-2", 32) + stickNumbers() +
                               bytes({0x08, 0x06, 0x50, 0, 0x03, 0x01, 0x02, 0});
  const std::string encoded = encodeDevlistReply({stick()});
  EXPECT_EQ(encoded, expected);
  // The offsets of the documentation's table, counted from the message start.
  EXPECT_EQ(encoded.substr(0x10C, 3), "3-2");
  // The numbers are big-endian, so + 3 picks the lowest byte. The field starts at 12 + 256 + 32 =
  // 300, or 0x12C.
  EXPECT_EQ(encoded[0x12C + 3], 3);  // busnum
  EXPECT_EQ(encoded[0x138], 0x1d);   // idVendor
  EXPECT_EQ(encoded[0x143], 2);      // bNumInterfaces
  EXPECT_EQ(encoded.substr(0x144, 4), bytes({0x08, 0x06, 0x50, 0}));
  // Header and count, one device, then two interfaces of four bytes each, the fourth being
  // padding: 12 + 312 + 8 = 332.
  EXPECT_EQ(encoded.size(), 0xC + 0x138 + 2 * 4u);  // the second device would start here
}

TEST(UsbipMessages, ImportRepliesAreByteExact) {
  // The device fields have the list's layout, from offset 8; the
  // documentation's table slips by one byte after bcdDevice (0x138, two
  // bytes) and puts bNumInterfaces at 0x13E: the kernel's tools send 0x140
  // bytes with it at 0x13F.
  const std::string encoded = encodeImportReply(stick());
  // There is no count and no interface entry, although stick() has two interfaces; bNumInterfaces
  // still says 2. The size is 8 + 312 = 320, or 0x140.
  EXPECT_EQ(encoded, bytes({0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0}) + padded(kPath, 256) +
                         padded("3-2", 32) + stickNumbers());
  EXPECT_EQ(encoded.substr(0x108, 3), "3-2");
  EXPECT_EQ(encoded[0x134], 0x1d);  // idVendor
  EXPECT_EQ(encoded.size(), 0x140u);
  // No device is told by status 1 and the bare header; no device fields follow.
  EXPECT_EQ(encodeImportReply(std::nullopt), bytes({0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}));
}

TEST(UsbipMessages, DecodersGiveBackWhatWasEncoded) {
  UsbipDevice plain = stick();
  plain.interfaces.clear();
  // In a list the number must agree with the entries that follow, since it tells where the next
  // device starts. Here a device with two interfaces is followed by one with none.
  plain.bNumInterfaces = 0;
  EXPECT_EQ(decodeDevlistReply(encodeDevlistReply({stick(), plain})),
            (std::vector<UsbipDevice>{stick(), plain}));
  UsbipDevice imported = stick();
  // Only the entries are cleared: an import reply carries bNumInterfaces but not the interfaces,
  // so the decoded device keeps the 2 and has an empty list.
  imported.interfaces.clear();
  EXPECT_EQ(decodeImportReply(encodeImportReply(imported)), imported);
  EXPECT_EQ(decodeImportReply(encodeImportReply(std::nullopt)), std::nullopt);
  const std::string request = encodeImportRequest("17-1.4");
  EXPECT_EQ(expectHeader(request.substr(0, 8), usbip::kRequestImport).status, 0u);
  EXPECT_EQ(decodeBusid(request.substr(8)), "17-1.4");
}

TEST(UsbipMessages, EveryCutOffReplyIsRefused) {
  for (const std::string& whole : {encodeDevlistReply({stick()}), encodeImportReply(stick())}) {
    // Byte 3 is the low byte of the operation, 5 for a list and 3 for an import, and picks the
    // matching decoder.
    const bool list = whole[3] == 0x05;
    // Every proper prefix must throw, the empty one included. A list cut right after its header
    // and count fails too, because the count promises a device.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::string cut = whole.substr(0, size);
      if (list) {
        EXPECT_THROW(decodeDevlistReply(cut), UsbipError) << size;
      } else {
        EXPECT_THROW(decodeImportReply(cut), UsbipError) << size;
      }
    }
    // One byte too many is refused like one too few. The casts to void give both branches the same
    // type, as the decoders return different ones.
    EXPECT_THROW(
        list ? (void)decodeDevlistReply(whole + '\0') : (void)decodeImportReply(whole + '\0'),
        UsbipError);
  }
}

TEST(UsbipMessages, DamagedBytesAreRefusedWithTheirReason) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::string unterminated = encodeDevlistReply({stick()});
  // Overwrites the whole busid field, at 12 + 256 = 0x10C, without changing the length, so the
  // absent zero byte is the only damage.
  unterminated.replace(0x10C, 32, std::string(32, 'x'));
  const Case cases[] = {
      {bytes({0x01, 0x10, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}),
       "USB/IP version 0x0110 instead of 0x0111"},
      {bytes({0x01, 0x11, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}),
       "USB/IP operation 0x0003 instead of 0x0005"},
      {bytes({0x01, 0x11, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 0}),
       "the USB/IP server cannot list its devices (status 1)"},
      {unterminated, "a USB/IP busid without its closing zero byte"},
      {bytes({0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 7}),
       "1 bytes after the end of a USB/IP reply"},
  };
  for (const Case& c : cases) {
    try {
      decodeDevlistReply(c.bytes);
      // Reached only if the decoder returned without throwing; the failure is noted and the
      // remaining cases still run.
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const UsbipError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST(UsbipMessages, StringsTooLongForTheirFieldAreNotSent) {
  // A field must keep room for its closing zero byte: 31 characters fit the 32-byte busid and 32
  // do not. The 256-byte path below fails for the same reason.
  EXPECT_NO_THROW(encodeImportRequest(std::string(31, '1')));
  EXPECT_THROW(encodeImportRequest(std::string(32, '1')), UsbipError);
  UsbipDevice device = stick();
  device.path = std::string(256, '/');
  EXPECT_THROW(encodeImportReply(device), UsbipError);
}

}  // namespace
}  // namespace lumaportd
