// Devices and descriptor data as JSON members of wire messages. Decoding
// checks every member's type and the device's validity and throws
// DecodeError, so that a bad message is rejected whole.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tandrel/device.h"
#include "tandrel/device_info.h"

namespace wire {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Device object members: remote (bool), host, reverse_host, port (1-65535),
// devname, hub, usbport, nick, name, shared_with (strings), auth, enc, comp
// (bools), and password (string) only when `withPassword` is true and the
// device has one.
nlohmann::json deviceToJson(const brannic::Device& device, bool withPassword);
brannic::Device deviceFromJson(const nlohmann::json& object);

// Descriptor members: vendor_id, product_id, bcd_device (integers 0-65535),
// product, manufacturer, serial (strings).
nlohmann::json infoToJson(const brannic::DeviceInfo& info);
brannic::DeviceInfo infoFromJson(const nlohmann::json& object);

// The member `key` of `message`, checked to be of the asked type.
std::string stringMember(const nlohmann::json& message, const char* key);
bool boolMember(const nlohmann::json& message, const char* key);
long long intMember(const nlohmann::json& message, const char* key);
// An integer member from `low` to `high`.
long long intInRange(const nlohmann::json& message, const char* key, long long low,
                     long long high);

}  // namespace wire
