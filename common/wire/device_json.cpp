// JSON members of wire messages. Devices are rebuilt through Device's own
// constructors, so a device from the wire is valid by the same rules as one
// a user typed.
#include "wire/device_json.h"

#include <limits>

namespace wire {

namespace {

// Returns null for an absent key only. A member holding JSON null counts as present, so the typed
// readers reject it instead of using a default. The pointer refers into `object` and must not
// outlive it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw DecodeError("not an object");
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json& required(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value) throw DecodeError(std::string("missing member ") + key);
  return *value;
}

// Absence gives the empty string, but a member that is present with another type still throws from
// stringMember. optionalBool and optionalId follow the same rule with false and 0.
std::string optionalString(const nlohmann::json& object, const char* key) {
  return member(object, key) ? stringMember(object, key) : std::string();
}

bool optionalBool(const nlohmann::json& object, const char* key) {
  return member(object, key) && boolMember(object, key);
}

int optionalId(const nlohmann::json& object, const char* key) {
  if (!member(object, key)) return 0;
  return static_cast<int>(intInRange(object, key, 0, 0xFFFF));
}

}  // namespace

// Both bounds are inclusive. Callers rely on this check to make their narrowing casts lossless.
long long intInRange(const nlohmann::json& object, const char* key,
                     long long low, long long high) {
  const long long value = intMember(object, key);
  if (value < low || value > high)
    throw DecodeError(std::string("member out of range: ") + key);
  return value;
}

std::string stringMember(const nlohmann::json& message, const char* key) {
  const nlohmann::json& value = required(message, key);
  if (!value.is_string())
    throw DecodeError(std::string("not a string: ") + key);
  return value.get<std::string>();
}

bool boolMember(const nlohmann::json& message, const char* key) {
  const nlohmann::json& value = required(message, key);
  if (!value.is_boolean()) throw DecodeError(std::string("not a bool: ") + key);
  return value.get<bool>();
}

long long intMember(const nlohmann::json& message, const char* key) {
  const nlohmann::json& value = required(message, key);
  // The library keeps non-negative parsed integers as unsigned, so they can exceed long long:
  // 9223372036854775808 is refused here, where the conversion below would change its value.
  // Floating-point numbers fail the other branch, even 1.0.
  if (value.is_number_unsigned()) {
    if (value.get<unsigned long long>() >
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      throw DecodeError(std::string("integer too large: ") + key);
  } else if (!value.is_number_integer()) {
    throw DecodeError(std::string("not an integer: ") + key);
  }
  return value.get<long long>();
}

nlohmann::json deviceToJson(const brannic::Device& device, bool withPassword) {
  nlohmann::json object = {
      {"remote", device.isRemote()},
      {"host", device.host()},
      {"reverse_host", device.reverse_host()},
      {"port", device.port()},
      {"devname", device.kernel_devname()},
      {"hub", device.usbhub()},
      {"usbport", device.usbport()},
      {"nick", device.devicenick()},
      {"name", device.devicename()},
      {"shared_with", device.sharedWith()},
      {"auth", device.authorization()},
      {"enc", device.encryption()},
      {"comp", device.compression()},
  };
  // Only when set, so that the members of every other device stay as they were.
  if (device.usbip()) object["usbip"] = true;
  if (withPassword && device.hasPassword())
    object["password"] = device.password();
  return object;
}

// "remote" decides which constructor runs and so which members are read: a "devname" sent with a
// remote device is ignored, as are "host", "hub" and "usbport" with a local one. "remote" and
// "port" are required; the other members have defaults.
brannic::Device deviceFromJson(const nlohmann::json& object) {
  const bool remote = boolMember(object, "remote");
  // The range is checked before the cast, so 65537 is rejected instead of turning into port 1.
  const auto port =
      static_cast<unsigned short>(intInRange(object, "port", 1, 65535));
  const std::string reverse = optionalString(object, "reverse_host");
  brannic::Device device =
      remote
          ? brannic::Device(optionalString(object, "host"), reverse, port,
                            optionalString(object, "hub"),
                            optionalString(object, "usbport"))
          : brannic::Device(reverse, port, optionalString(object, "devname"));
  // The constructors report bad values through an empty device, not an exception, so this test
  // turns that into a DecodeError before any setter runs.
  if (!device) throw DecodeError("invalid device");
  device.setDeviceNick(optionalString(object, "nick"));
  device.setDeviceName(optionalString(object, "name"));
  device.setSharedWith(optionalString(object, "shared_with"));
  device.setEncryption(optionalBool(object, "enc"));
  device.setCompression(optionalBool(object, "comp"));
  device.setUsbip(optionalBool(object, "usbip"));
  // setPassword also sets authorization; the flag sent wins.
  device.setPassword(optionalString(object, "password"));
  // Has to follow setPassword. A missing "auth" reads as false, so a device sent with a password
  // but no "auth" ends up with authorization off.
  device.setAuthorization(optionalBool(object, "auth"));
  return device;
}

// A brace list made up of pairs that start with a string becomes a JSON object, not an array.
nlohmann::json infoToJson(const brannic::DeviceInfo& info) {
  return {
      {"vendor_id", info.vendor_id},       {"product_id", info.product_id},
      {"bcd_device", info.bcd_device},     {"product", info.product},
      {"manufacturer", info.manufacturer}, {"serial", info.serial},
  };
}

// Every member is optional: an empty object gives zero ids and empty strings. A value that is not
// an object throws at the first read.
brannic::DeviceInfo infoFromJson(const nlohmann::json& object) {
  brannic::DeviceInfo info;
  info.vendor_id = optionalId(object, "vendor_id");
  info.product_id = optionalId(object, "product_id");
  info.bcd_device = optionalId(object, "bcd_device");
  info.product = optionalString(object, "product");
  info.manufacturer = optionalString(object, "manufacturer");
  info.serial = optionalString(object, "serial");
  return info;
}

}  // namespace wire
