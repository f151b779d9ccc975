// Device: a handle to one shared port state. Validation happens in the
// constructors, so every non-empty Device names a port the daemon can use.
#include "tandrel/device.h"

#include "device_text.h"

namespace brannic {

// The state behind all copies of a Device. Local ports use devname and leave host, usbhub and
// usbport empty; remote ports do the reverse. The constructors set the identity, the setters and
// update change the rest. Nothing here locks, so threads that share copies must synchronize
// themselves.
struct Device::State {
  bool remote = false;
  std::string host;
  std::string reverse_host;
  unsigned short port = 0;
  std::string devname;
  std::string usbhub;
  std::string usbport;
  std::string nick;
  std::string name;
  std::string shared_with;
  std::string password;
  bool authorization = false;
  bool encryption = false;
  bool compression = false;
  bool usbip = false;
};

namespace {

// Digits, at least one, starting at `pos`; advances past them.
bool skipNumber(const std::string& text, size_t& pos) {
  // Remembering the start lets the result tell "no digit found" from "some digits passed".
  const size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  return pos > start;
}

// The kernel's USB port names, [0-9]+-[0-9]+(\.[0-9]+)*. Anything else
// (such as "1-1/../x") must never reach the daemon, which looks the name
// up in sysfs.
bool isKernelPortName(const std::string& name) {
  // For "1-1.2" the steps take "1", "-", "1", then one turn of the loop takes ".2". "1-" and
  // "1-1." fail because a digit must follow each separator, and "usb1" fails at its first
  // character.
  size_t pos = 0;
  if (!skipNumber(name, pos) || pos == name.size() || name[pos] != '-')
    return false;
  ++pos;
  if (!skipNumber(name, pos)) return false;
  while (pos < name.size()) {
    if (name[pos] != '.') return false;
    ++pos;
    if (!skipNumber(name, pos)) return false;
  }
  return true;
}

}  // namespace

Device::Device() = default;

// parse builds its result with the constructors below, so this does not recurse. Taking over its
// state_ also takes over null, which is how a rejected text becomes an empty device.
Device::Device(const std::string& text, bool local) {
  state_ = device_text::parse(text, local).state_;
}

Device::Device(const std::string& reverse_host, unsigned short port,
               const std::string& devname) {
  // Returning before make_shared leaves state_ null, and that is what makes the device empty.
  if (port == 0 || !isKernelPortName(devname)) return;
  state_ = std::make_shared<State>();
  state_->reverse_host = reverse_host;
  state_->port = port;
  state_->devname = devname;
}

Device::Device(const std::string& host, const std::string& reverse_host,
               unsigned short port, const std::string& usbhub,
               const std::string& usbport) {
  // Hub and port are stored unchecked; only the host and the TCP port decide whether the device is
  // valid.
  if (port == 0 || host.empty()) return;
  state_ = std::make_shared<State>();
  state_->remote = true;
  state_->host = host;
  state_->reverse_host = reverse_host;
  state_->port = port;
  state_->usbhub = usbhub;
  state_->usbport = usbport;
}

// False for an empty device too, so a false result alone does not prove a local port.
bool Device::isRemote() const { return state_ && state_->remote; }

std::string Device::host() const { return state_ ? state_->host : ""; }
std::string Device::reverse_host() const {
  return state_ ? state_->reverse_host : "";
}
unsigned short Device::port() const { return state_ ? state_->port : 0; }
std::string Device::kernel_devname() const {
  return state_ ? state_->devname : "";
}
std::string Device::usbhub() const { return state_ ? state_->usbhub : ""; }
std::string Device::usbport() const { return state_ ? state_->usbport : ""; }
std::string Device::devicenick() const { return state_ ? state_->nick : ""; }
std::string Device::devicename() const { return state_ ? state_->name : ""; }
std::string Device::sharedWith() const {
  return state_ ? state_->shared_with : "";
}
bool Device::authorization() const {
  return state_ ? state_->authorization : false;
}
bool Device::encryption() const { return state_ ? state_->encryption : false; }
bool Device::compression() const {
  return state_ ? state_->compression : false;
}
bool Device::usbip() const { return state_ ? state_->usbip : false; }
std::string Device::password() const { return state_ ? state_->password : ""; }

bool Device::hasPassword() const { return state_ && !state_->password.empty(); }

void Device::setDeviceNick(const std::string& nick) {
  if (state_) state_->nick = nick;
}

void Device::setDeviceName(const std::string& name) {
  if (state_) state_->name = name;
}

void Device::setSharedWith(const std::string& client) {
  if (state_) state_->shared_with = client;
}

void Device::setEncryption(bool on) {
  if (state_) state_->encryption = on;
}

void Device::setCompression(bool on) {
  if (state_) state_->compression = on;
}

// Ignored on a local port, which lets the text reader apply its options to both kinds through the
// same code.
void Device::setUsbip(bool on) {
  if (state_ && state_->remote) state_->usbip = on;
}

// Leaves the password alone, so a device can have authorization on without a password, as after
// reading a text with "auth", or off while one is still stored.
void Device::setAuthorization(bool on) {
  if (state_) state_->authorization = on;
}

void Device::setPassword(const std::string& password) {
  if (!state_) return;
  state_->password = password;
  // Overrides an earlier setAuthorization; when both are called, the later call decides.
  state_->authorization = !password.empty();
}

void Device::update(const Device& other, bool settings) {
  // Two copies of one device share their state, so there is nothing to copy between them.
  if (!state_ || !other.state_ || state_ == other.state_) return;
  const State& from = *other.state_;
  state_->name = from.name;
  state_->shared_with = from.shared_with;
  if (!settings) return;
  state_->nick = from.nick;
  // Copied as it is instead of through setPassword, which would turn authorization off for a
  // source that has it on but holds no password.
  state_->authorization = from.authorization;
  state_->encryption = from.encryption;
  state_->compression = from.compression;
  state_->password = from.password;
}

std::string Device::asString(bool verbose) const {
  if (!state_) return "";
  std::string text = device_text::format(*this);
  // The additions start with a space, which parse refuses. Escaping turns spaces inside a name
  // into %20, so the added fields stay separable.
  if (verbose) {
    if (!state_->name.empty())
      text += " name=" + device_text::escapeField(state_->name);
    if (!state_->shared_with.empty())
      text += " client=" + device_text::escapeField(state_->shared_with);
  }
  return text;
}

}  // namespace brannic
