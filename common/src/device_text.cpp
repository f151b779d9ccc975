// Device text printing and its strict reader. The reader is forgiving about
// details on purpose: whatever it reads is printed again and compared with
// the input, which rejects every non-canonical spelling in one place.
#include "device_text.h"

#include <vector>

namespace brannic {
namespace device_text {

namespace {

const char kLocalPrefix[] = "local:";
const char kRemotePrefix[] = "remote:";
const char kHex[] = "0123456789ABCDEF";

// The characters printed as they are. The separators of the text (comma, slash, colon, at sign,
// brackets) and '%' are not among them, so a field can hold any of these without disturbing the
// cuts made by the reader.
bool isPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '*' || c == '+';
}

std::string escape(const std::string& field, bool keepColon) {
  std::string out;
  for (char c : field) {
    if (isPlain(c) || (keepColon && c == ':')) {
      out += c;
    } else {
      // char may be signed; without the cast a byte such as 0xC3 could give a negative table
      // index. It is printed as %C3.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// A host holding ':' (an IPv6 address) goes in brackets, so that the ':'
// before the TCP port stays the only one outside them.
std::string hostField(const std::string& host) {
  // The address fe80::1%eth0 becomes [fe80::1%25eth0]. A ']' inside the host is escaped as well,
  // so the first one found by the reader is the closing one.
  if (host.find(':') == std::string::npos) return escape(host, false);
  return "[" + escape(host, true) + "]";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lower-case digits are read here, but escape prints upper-case ones, so parse later turns down
  // "%2c" where "%2C" passes.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes escape: "%2C" gives 2 * 16 + 12 = 44, a comma. When it returns false, `out` may hold the
// part decoded so far.
bool unescape(const std::string& field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Both hex digits must lie inside the field; "%4" at the end is refused.
    if (i + 2 >= field.size()) return false;
    const int high = hexValue(field[i + 1]);
    const int low = hexValue(field[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool parsePort(const std::string& text, unsigned short& port) {
  // Five digits give at most 99999, so the sum cannot overflow before the range check. "00080" is
  // read as 80 here and falls to the comparison in parse.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// "[host]:port", "host:port" or, when `hostOptional`, "port".
bool parseAddress(const std::string& text, bool hostOptional, std::string& host,
                  unsigned short& port) {
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    // The bracket must be followed directly by a colon. In "[::1]:3240" the closing bracket is at
    // 4 and the colon at 5.
    if (close == std::string::npos || close + 1 >= text.size() ||
        text[close + 1] != ':')
      return false;
    if (!unescape(text.substr(1, close - 1), host)) return false;
    colon = close + 1;
  } else {
    // Outside brackets the first colon ends the host, so a bare IPv6 address leaves more than
    // digits for parsePort and fails.
    colon = text.find(':');
    if (colon == std::string::npos) {
      host.clear();
      return hostOptional && parsePort(text, port);
    }
    if (!unescape(text.substr(0, colon), host)) return false;
  }
  return parsePort(text.substr(colon + 1), port);
}

// Gives one part more than there are separators, and at least one for an empty text, so tokens[0]
// exists for the callers.
std::vector<std::string> cut(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // For the last part `end` is npos and the length is huge; substr shortens it to the rest of
    // the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct Options {
  bool auth = false;
  bool enc = false;
  bool comp = false;
  bool usbip = false;
  std::string reverse;
  std::string nick;
};

// The options after the address; false for an unknown or badly escaped one.
bool parseOptions(const std::vector<std::string>& tokens, bool remote,
                  Options& options) {
  // Starts at 1 because token 0 is the address. An empty token, as left by a trailing comma,
  // matches no option and fails.
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& option = tokens[i];
    if (option == "auth") {
      options.auth = true;
    } else if (option == "enc") {
      options.enc = true;
    } else if (option == "comp") {
      // A local text has its reverse host in the address, so "usbip" and "reverse=" are options of
      // remote texts only.
      options.comp = true;
    } else if (remote && option == "usbip") {
      options.usbip = true;
    } else if (remote && startsWith(option, "reverse=")) {
      if (!unescape(option.substr(8), options.reverse)) return false;
    } else if (startsWith(option, "nick=")) {
      if (!unescape(option.substr(5), options.nick)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Works on an empty device too, since its setters do nothing; the callers need no check of their
// own.
void applyOptions(const Options& options, Device& device) {
  device.setAuthorization(options.auth);
  device.setEncryption(options.enc);
  device.setCompression(options.comp);
  device.setDeviceNick(options.nick);
  device.setUsbip(options.usbip);
}

Device parseLocal(const std::vector<std::string>& tokens) {
  const std::string& address = tokens[0];
  const size_t at = address.find('@');
  std::string host;
  unsigned short port = 0;
  Options options;
  if (at == std::string::npos ||
      !parseAddress(address.substr(at + 1), true, host, port) ||
      !parseOptions(tokens, false, options))
    return Device();
  // The host before the TCP port is the reverse host here. The constructor checks the port name,
  // so a bad one gives an empty device.
  Device device(host, port, address.substr(0, at));
  applyOptions(options, device);
  return device;
}

Device parseRemote(const std::vector<std::string>& tokens) {
  const std::vector<std::string> parts = cut(tokens[0], '/');
  std::string host, hub, usbport;
  unsigned short port = 0;
  Options options;
  // Exactly host, hub and port are expected; a slash inside a hub or port name arrives as %2F and
  // does not add a part.
  if (parts.size() != 3 || !parseAddress(parts[0], false, host, port) ||
      !unescape(parts[1], hub) || !unescape(parts[2], usbport) ||
      !parseOptions(tokens, true, options))
    return Device();
  Device device(host, options.reverse, port, hub, usbport);
  applyOptions(options, device);
  return device;
}

void appendOption(std::string& text, bool on, const char* option) {
  if (on) {
    text += ',';
    text += option;
  }
}

void appendField(std::string& text, const char* option,
                 const std::string& value) {
  // An empty value is left out, so a text ending in "nick=" is read but does not print the same
  // and is rejected by parse.
  if (value.empty()) return;
  text += ',';
  text += option;
  text += escape(value, false);
}

}  // namespace

std::string escapeField(const std::string& field) {
  return escape(field, false);
}

std::string format(const Device& device) {
  std::string text;
  if (device.isRemote()) {
    text = kRemotePrefix + hostField(device.host()) + ":" +
           std::to_string(device.port()) + "/" +
           escape(device.usbhub(), false) + "/" +
           escape(device.usbport(), false);
  } else {
    text = kLocalPrefix + device.kernel_devname() + "@";
    if (!device.reverse_host().empty())
      text += hostField(device.reverse_host()) + ":";
    text += std::to_string(device.port());
  }
  // The fixed order of the options is part of the canonical form: "enc,auth" is understood by the
  // reader but printed as "auth,enc", and so refused. Changing the order would invalidate texts
  // stored in the old one.
  appendOption(text, device.authorization(), "auth");
  appendOption(text, device.encryption(), "enc");
  appendOption(text, device.compression(), "comp");
  appendOption(text, device.usbip(), "usbip");
  if (device.isRemote()) appendField(text, "reverse=", device.reverse_host());
  appendField(text, "nick=", device.devicenick());
  return text;
}

Device parse(const std::string& text, bool local) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass this test; written raw they fail at the comparison below, because
    // format prints them as %XX.
    if (byte <= ' ' || byte == 0x7F) return Device();
  }
  const std::string prefix = local ? kLocalPrefix : kRemotePrefix;
  if (!startsWith(text, prefix)) return Device();
  const std::vector<std::string> tokens = cut(text.substr(prefix.size()), ',');
  Device device = local ? parseLocal(tokens) : parseRemote(tokens);
  // This comparison also catches repeated options, leading zeros in the port and needless escapes
  // such as %41 for "A". A new option must therefore be added to both parseOptions and format.
  if (!device || format(device) != text) return Device();
  return device;
}

}  // namespace device_text
}  // namespace brannic
