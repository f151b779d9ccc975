// The kernel's USB/IP protocol up to the start of URB traffic: the device
// list and import operations of version 1.1.1, big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumaportd {

namespace usbip {

constexpr std::uint16_t kVersion = 0x0111;
constexpr std::uint16_t kRequestDevlist = 0x8005;
constexpr std::uint16_t kReplyDevlist = 0x0005;
constexpr std::uint16_t kRequestImport = 0x8003;
constexpr std::uint16_t kReplyImport = 0x0003;
constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusError = 1;

constexpr std::size_t kHeaderSize = 8;  // version, code, status
constexpr std::size_t kCountSize = 4;   // the device count of a list
constexpr std::size_t kPathSize = 256;
constexpr std::size_t kBusidSize = 32;
constexpr std::size_t kDeviceSize = 0x138;  // path to bNumInterfaces
constexpr std::size_t kInterfaceSize = 4;   // class, subclass, protocol, padding

}  // namespace usbip

struct UsbipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsbipHeader {
  std::uint16_t version = usbip::kVersion;
  std::uint16_t code = 0;
  std::uint32_t status = 0;
};

struct UsbipInterface {
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
};

// An exported device. In a list, `interfaces` follow it and their count is
// bNumInterfaces; an import reply has the count alone.
struct UsbipDevice {
  std::string path;   // the device in the server's sysfs
  std::string busid;  // the server's kernel port name, such as 1-1.2
  std::uint32_t busnum = 0;
  std::uint32_t devnum = 0;
  std::uint32_t speed = 0;  // the kernel's enum usb_device_speed
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint16_t bcdDevice = 0;
  std::uint8_t bDeviceClass = 0;
  std::uint8_t bDeviceSubClass = 0;
  std::uint8_t bDeviceProtocol = 0;
  std::uint8_t bConfigurationValue = 0;
  std::uint8_t bNumConfigurations = 0;
  std::uint8_t bNumInterfaces = 0;
  std::vector<UsbipInterface> interfaces;

  bool operator==(const UsbipDevice& other) const;
};

bool operator==(const UsbipInterface& a, const UsbipInterface& b);

// Whether `busid` fits the bus id field of a request: 1 to 31 bytes, none
// of them zero. kBusidRule says so in words.
bool isBusid(const std::string& busid);
constexpr const char* kBusidRule = "a USB/IP bus id has 1 to 31 bytes and no zero byte";

// Encoders. Strings longer than their field less its closing zero byte
// throw UsbipError.
std::string encodeHeader(const UsbipHeader& header);
std::string encodeDevlistRequest();
std::string encodeImportRequest(const std::string& busid);
// Each device with its interfaces; bNumInterfaces is their count.
std::string encodeDevlistReply(const std::vector<UsbipDevice>& devices);
// The device, or a refusal (status 1) that ends after the header.
std::string encodeImportReply(const std::optional<UsbipDevice>& device);

// Decoders of the pieces in the order they arrive; each takes exactly its
// size and throws UsbipError for anything else or a string without its
// closing zero byte.
UsbipHeader decodeHeader(std::string_view bytes);
// The header of a request or reply of this version and the expected code.
UsbipHeader expectHeader(std::string_view bytes, std::uint16_t code);
std::uint32_t decodeCount(std::string_view bytes);
std::string decodeBusid(std::string_view bytes);
// The fixed part of a device; interfaces stays empty.
UsbipDevice decodeDevice(std::string_view bytes);
UsbipInterface decodeInterface(std::string_view bytes);

// Whole replies, for tests and the fuzzer: the list (status 0) or the
// imported device (nothing for a refusal). Bytes left over throw too.
std::vector<UsbipDevice> decodeDevlistReply(std::string_view bytes);
std::optional<UsbipDevice> decodeImportReply(std::string_view bytes);

}  // namespace lumaportd
