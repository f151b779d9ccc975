/*
 * Turns USB/IP requests and replies into big-endian byte strings and back. The encoders append
 * fixed-size fields to one string; the decoders check the size of a piece first and then walk it
 * with a Reader. A whole reply is decoded by cutting pieces off the front of one view in wire
 * order: header, then count or device, then interfaces. No field carries a tag, so putDevice and
 * decodeDevice must keep the same field order. Nothing is kept between calls, and malformed bytes
 * end in UsbipError.
 */
#include "usbip/usbip_messages.h"

#include <algorithm>
#include <tuple>

namespace lumaportd {

namespace {

// Shifts give the same byte order on every host: 0x8005 goes out as 80 05.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// At least one zero byte must follow the text, so a 32-byte field takes up to 31 bytes. A zero
// inside the text is refused because Reader::text would stop there and lose the rest.
void putString(std::string& out, const std::string& text, std::size_t size, const char* what) {
  if (text.size() >= size || text.find('\0') != std::string::npos) {
    throw UsbipError(std::string("a USB/IP ") + what + " holds at most " +
                     std::to_string(size - 1) + " bytes and no zero byte");
  }
  out += text;
  // The check above keeps this unsigned difference at 1 or more: "1-1.2" in a 32-byte field gets
  // 27 zeros.
  out.append(size - text.size(), '\0');
}

// Reader::u8 indexes without a bounds check, so the decoders call this before they build a Reader.
void requireSize(std::string_view bytes, std::size_t size, const char* what) {
  if (bytes.size() != size) {
    throw UsbipError(std::string("a USB/IP ") + what + " takes " + std::to_string(size) +
                     " bytes, not " + std::to_string(bytes.size()));
  }
}

// Reads fixed-size fields one after another; the caller checked the size.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(bytes_[at_++]); }
  std::uint16_t u16() {
    // The high byte is read in a statement of its own because the operands of | have no fixed
    // order, and two reads in one expression could swap the bytes.
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>(high << 8 | u8());
  }
  std::uint32_t u32() {
    // Widened before the shift: a 16-bit value would be promoted to int, and 0x8005 << 16 does not
    // fit a 32-bit int.
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  std::string text(std::size_t size, const char* what) {
    const std::string_view field = bytes_.substr(at_, size);
    // Moves past the whole field, however short the text, so that the next read starts at the next
    // field.
    at_ += size;
    const std::size_t end = field.find('\0');
    if (end == std::string_view::npos) {
      throw UsbipError(std::string("a USB/IP ") + what + " without its closing zero byte");
    }
    return std::string(field.substr(0, end));
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Writes 256 + 32 + 3*4 + 3*2 + 6 = 312 bytes, which is kDeviceSize. The interface count is a
// parameter because a list counts the interfaces it really sends, while an import reply passes on
// bNumInterfaces.
void putDevice(std::string& out, const UsbipDevice& device, std::uint8_t interfaces) {
  putString(out, device.path, usbip::kPathSize, "path");
  putString(out, device.busid, usbip::kBusidSize, "busid");
  put32(out, device.busnum);
  put32(out, device.devnum);
  put32(out, device.speed);
  put16(out, device.idVendor);
  put16(out, device.idProduct);
  put16(out, device.bcdDevice);
  for (std::uint8_t byte : {device.bDeviceClass, device.bDeviceSubClass, device.bDeviceProtocol,
                            device.bConfigurationValue, device.bNumConfigurations, interfaces}) {
    out.push_back(static_cast<char>(byte));
  }
}

// Takes `size` bytes from the front of `bytes`, or throws for a reply cut short.
std::string_view take(std::string_view& bytes, std::size_t size) {
  // The piece is a view into the caller's buffer, not a copy; checking first matters because
  // substr would quietly return fewer bytes.
  if (bytes.size() < size) throw UsbipError("a USB/IP reply cut short");
  std::string_view piece = bytes.substr(0, size);
  bytes.remove_prefix(size);
  return piece;
}

void requireEnd(std::string_view rest) {
  if (!rest.empty()) {
    throw UsbipError(std::to_string(rest.size()) + " bytes after the end of a USB/IP reply");
  }
}

}  // namespace

bool operator==(const UsbipInterface& a, const UsbipInterface& b) {
  return std::tie(a.interfaceClass, a.interfaceSubClass, a.interfaceProtocol) ==
         std::tie(b.interfaceClass, b.interfaceSubClass, b.interfaceProtocol);
}

bool UsbipDevice::operator==(const UsbipDevice& other) const {
  // The tuple holds references, so no string or vector is copied. A field left out here would not
  // count in comparisons.
  auto fields = [](const UsbipDevice& d) {
    return std::tie(d.path, d.busid, d.busnum, d.devnum, d.speed, d.idVendor, d.idProduct,
                    d.bcdDevice, d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol,
                    d.bConfigurationValue, d.bNumConfigurations, d.bNumInterfaces, d.interfaces);
  };
  return fields(*this) == fields(other);
}

std::string encodeHeader(const UsbipHeader& header) {
  std::string out;
  put16(out, header.version);
  put16(out, header.code);
  put32(out, header.status);
  return out;
}

std::string encodeDevlistRequest() {
  return encodeHeader({usbip::kVersion, usbip::kRequestDevlist, 0});
}

// The same conditions as in putString, so encodeImportRequest does not throw UsbipError for a
// busid that passes.
bool isBusid(const std::string& busid) {
  return !busid.empty() && busid.size() < usbip::kBusidSize &&
         busid.find('\0') == std::string::npos;
}

std::string encodeImportRequest(const std::string& busid) {
  std::string out = encodeHeader({usbip::kVersion, usbip::kRequestImport, 0});
  putString(out, busid, usbip::kBusidSize, "busid");
  return out;
}

std::string encodeDevlistReply(const std::vector<UsbipDevice>& devices) {
  std::string out = encodeHeader({usbip::kVersion, usbip::kReplyDevlist, usbip::kStatusOk});
  put32(out, static_cast<std::uint32_t>(devices.size()));
  for (const UsbipDevice& device : devices) {
    // The count travels in one byte: 256 would become 0, and the receiver would read the
    // interfaces as the next device.
    if (device.interfaces.size() > 0xFF) throw UsbipError("a USB device with over 255 interfaces");
    putDevice(out, device, static_cast<std::uint8_t>(device.interfaces.size()));
    for (const UsbipInterface& interface : device.interfaces) {
      out.push_back(static_cast<char>(interface.interfaceClass));
      out.push_back(static_cast<char>(interface.interfaceSubClass));
      out.push_back(static_cast<char>(interface.interfaceProtocol));
      out.push_back('\0');
    }
  }
  return out;
}

// A refusal is the 8 header bytes alone; a described device makes it 8 + 312 = 320 bytes, with no
// interfaces after it.
std::string encodeImportReply(const std::optional<UsbipDevice>& device) {
  const std::uint32_t status = device ? usbip::kStatusOk : usbip::kStatusError;
  std::string out = encodeHeader({usbip::kVersion, usbip::kReplyImport, status});
  if (device) putDevice(out, *device, device->bNumInterfaces);
  return out;
}

UsbipHeader decodeHeader(std::string_view bytes) {
  requireSize(bytes, usbip::kHeaderSize, "header");
  Reader reader(bytes);
  UsbipHeader header;
  header.version = reader.u16();
  header.code = reader.u16();
  header.status = reader.u32();
  return header;
}

// Checks version and code but leaves the status to the caller, since a refusal is a well-formed
// reply too.
UsbipHeader expectHeader(std::string_view bytes, std::uint16_t code) {
  const UsbipHeader header = decodeHeader(bytes);
  auto hex = [](unsigned value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    // Shifts of 12, 8, 4 and 0 give four digits with leading zeros kept, so 0x0111 prints as
    // 0x0111.
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
  };
  if (header.version != usbip::kVersion) {
    throw UsbipError("USB/IP version " + hex(header.version) + " instead of " +
                     hex(usbip::kVersion));
  }
  if (header.code != code) {
    throw UsbipError("USB/IP operation " + hex(header.code) + " instead of " + hex(code));
  }
  return header;
}

std::uint32_t decodeCount(std::string_view bytes) {
  requireSize(bytes, usbip::kCountSize, "device count");
  return Reader(bytes).u32();
}

std::string decodeBusid(std::string_view bytes) {
  requireSize(bytes, usbip::kBusidSize, "busid");
  return Reader(bytes).text(usbip::kBusidSize, "busid");
}

UsbipDevice decodeDevice(std::string_view bytes) {
  requireSize(bytes, usbip::kDeviceSize, "device");
  Reader reader(bytes);
  UsbipDevice device;
  device.path = reader.text(usbip::kPathSize, "path");
  device.busid = reader.text(usbip::kBusidSize, "busid");
  device.busnum = reader.u32();
  device.devnum = reader.u32();
  device.speed = reader.u32();
  device.idVendor = reader.u16();
  device.idProduct = reader.u16();
  device.bcdDevice = reader.u16();
  device.bDeviceClass = reader.u8();
  device.bDeviceSubClass = reader.u8();
  device.bDeviceProtocol = reader.u8();
  device.bConfigurationValue = reader.u8();
  device.bNumConfigurations = reader.u8();
  device.bNumInterfaces = reader.u8();
  return device;
}

UsbipInterface decodeInterface(std::string_view bytes) {
  requireSize(bytes, usbip::kInterfaceSize, "interface");
  Reader reader(bytes);
  UsbipInterface interface;
  interface.interfaceClass = reader.u8();
  interface.interfaceSubClass = reader.u8();
  interface.interfaceProtocol = reader.u8();
  // The fourth byte, the padding, is neither read nor checked.
  return interface;
}

std::vector<UsbipDevice> decodeDevlistReply(std::string_view bytes) {
  const UsbipHeader header = expectHeader(take(bytes, usbip::kHeaderSize), usbip::kReplyDevlist);
  if (header.status != usbip::kStatusOk) {
    throw UsbipError("the USB/IP server cannot list its devices (status " +
                     std::to_string(header.status) + ")");
  }
  const std::uint32_t count = decodeCount(take(bytes, usbip::kCountSize));
  std::vector<UsbipDevice> devices;
  // The count comes from the wire, so no memory is reserved for it. Each device takes at least 312
  // bytes, and a count larger than the data ends when take throws.
  for (std::uint32_t i = 0; i < count; ++i) {
    UsbipDevice device = decodeDevice(take(bytes, usbip::kDeviceSize));
    for (unsigned j = 0; j < device.bNumInterfaces; ++j) {
      device.interfaces.push_back(decodeInterface(take(bytes, usbip::kInterfaceSize)));
    }
    devices.push_back(std::move(device));
  }
  requireEnd(bytes);
  return devices;
}

std::optional<UsbipDevice> decodeImportReply(std::string_view bytes) {
  const UsbipHeader header = expectHeader(take(bytes, usbip::kHeaderSize), usbip::kReplyImport);
  // Any status but 0 is a refusal, and no device may follow it.
  if (header.status != usbip::kStatusOk) {
    requireEnd(bytes);
    return std::nullopt;
  }
  UsbipDevice device = decodeDevice(take(bytes, usbip::kDeviceSize));
  requireEnd(bytes);
  return device;
}

}  // namespace lumaportd
