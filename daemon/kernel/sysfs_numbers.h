// How numbers are spelled in a USB device's sysfs attributes: decimal ones
// (busnum), hexadecimal ones (idVendor) and the speed in Mbit/s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumaportd {

// The kernel's enum usb_device_speed for the text of a device's speed file
// ("480" is 3, high speed); 0 for a speed USB/IP cannot carry.
int speedFromText(const std::string& text);

// A decimal attribute such as busnum, leading spaces allowed; 0 (never a
// valid bus or device number) when it is missing or not a plain number.
std::uint32_t sysfsDecimal(const std::optional<std::string>& text);

// A hexadecimal attribute such as idVendor or bDeviceClass; nothing when it
// is missing, not hexadecimal or above `max`.
std::optional<std::uint32_t> sysfsHex(const std::optional<std::string>& text, std::uint32_t max);

}  // namespace lumaportd
