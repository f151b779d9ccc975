/*
 * Builds a UsbipDevice from the files sysfs keeps for a bus id. read() first resolves the
 * directory, then collects the device's values through Attributes, whose complete flag turns false
 * at the first missing one and stays so, and last walks the devices directory for the interfaces
 * of the active configuration. A bad device attribute gives nothing at all, while a bad interface
 * is only left out.
 */
#include "usbip/usbip_device_reader.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "devices/local_device.h"
#include "kernel/sysfs_file.h"
#include "kernel/sysfs_numbers.h"

namespace lumaportd {

namespace fs = std::filesystem;

namespace {

struct Attributes {
  fs::path dir;
  bool complete = true;  // every attribute read so far was there and valid

  // Returns 0 for a missing or invalid value, so results count only once complete has been
  // checked.
  std::uint32_t hex(const char* name, std::uint32_t max) {
    std::optional<std::uint32_t> value = sysfsHex(readSysfs(dir / name), max);
    complete &= value.has_value();
    return value.value_or(0);
  }
  std::uint8_t hexByte(const char* name) { return static_cast<std::uint8_t>(hex(name, 0xFF)); }
  std::uint16_t hexWord(const char* name) { return static_cast<std::uint16_t>(hex(name, 0xFFFF)); }
  // Treats 0 as missing. A value that may rightly be 0, such as bConfigurationValue, is therefore
  // read without it.
  std::uint32_t decimal(const char* name) {
    const std::uint32_t value = sysfsDecimal(readSysfs(dir / name));
    complete &= value != 0;
    return value;
  }
};

// The interface number of "<busid>:<config>.<number>" for the configuration
// `config`; nothing for any other entry.
std::optional<unsigned> interfaceNumber(const std::string& entry, const std::string& busid,
                                        unsigned config) {
  // For busid 1-2 and config 1 the prefix is "1-2:1.", so 1-2:1.0 gives 0, while 1-2.3:1.0, on
  // another device, and 1-2:2.0 give nothing.
  const std::string prefix = busid + ":" + std::to_string(config) + ".";
  if (entry.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string number = entry.substr(prefix.size());
  // Three digits at most, so stoul() cannot overflow and throw.
  if (number.empty() || number.size() > 3 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(number));
}

}  // namespace

UsbipDeviceReader::UsbipDeviceReader(fs::path root) : devices_(root / "bus" / "usb" / "devices") {}

std::optional<UsbipDevice> UsbipDeviceReader::read(const std::string& busid) const {
  std::error_code error;
  // Strictly shorter than the field, which leaves room for a closing zero byte.
  if (!isDeviceName(busid) || busid.size() >= usbip::kBusidSize) return std::nullopt;
  const fs::path path = fs::canonical(devices_ / busid, error);
  if (error || path.string().size() >= usbip::kPathSize) return std::nullopt;
  Attributes device{devices_ / busid};
  UsbipDevice read;
  read.path = path.string();
  read.busid = busid;
  read.busnum = device.decimal("busnum");
  read.devnum = device.decimal("devnum");
  read.speed =
      static_cast<std::uint32_t>(speedFromText(readSysfs(device.dir / "speed").value_or("")));
  read.idVendor = device.hexWord("idVendor");
  read.idProduct = device.hexWord("idProduct");
  read.bcdDevice = device.hexWord("bcdDevice");
  read.bDeviceClass = device.hexByte("bDeviceClass");
  read.bDeviceSubClass = device.hexByte("bDeviceSubClass");
  read.bDeviceProtocol = device.hexByte("bDeviceProtocol");
  read.bNumConfigurations = static_cast<std::uint8_t>(device.decimal("bNumConfigurations"));
  // The speed is read outside Attributes' own methods, so it needs a check of its own.
  if (!device.complete || read.speed == 0) return std::nullopt;
  // Empty while the device is not configured: it then has no interfaces.
  read.bConfigurationValue =
      static_cast<std::uint8_t>(sysfsDecimal(readSysfs(device.dir / "bConfigurationValue")));
  std::vector<std::pair<unsigned, UsbipInterface>> found;
  // Interfaces are listed beside their devices, as busid:config.number.
  for (fs::directory_iterator it(devices_, error), end; !error && it != end; it.increment(error)) {
    std::optional<unsigned> number =
        interfaceNumber(it->path().filename().string(), busid, read.bConfigurationValue);
    if (!number) continue;
    Attributes interface { it->path() };
    UsbipInterface described;
    described.interfaceClass = interface.hexByte("bInterfaceClass");
    described.interfaceSubClass = interface.hexByte("bInterfaceSubClass");
    described.interfaceProtocol = interface.hexByte("bInterfaceProtocol");
    if (interface.complete) found.emplace_back(*number, described);
  }
  // Directory order is unspecified; sorting by number puts 2 before 10, which sorting by name
  // would not.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : found) read.interfaces.push_back(entry.second);
  // Cut before the count is taken: 256 interfaces would become 0 in eight bits.
  read.interfaces.resize(std::min<std::size_t>(read.interfaces.size(), 0xFF));
  read.bNumInterfaces = static_cast<std::uint8_t>(read.interfaces.size());
  return read;
}

}  // namespace lumaportd
