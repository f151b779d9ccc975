// A Device names one USB port: a local port shared on a TCP port, or a remote
// port on another machine. Copies share one state, so a setter called on any
// copy is seen by all of them. An empty Device (no valid port) tests false.
//
// A valid Device round-trips through its device text: Device(d.asString(false),
// !d.isRemote()) has the same identity and options as d, and every text that
// parses is canonical (parsing and printing it gives the same bytes). The text
// never carries a password. The grammar is documented in doc/device_text.md.
#pragma once

#include <memory>
#include <string>

#include "tandrel/export.h"

namespace brannic {

class TANDREL_EXPORT Device {
 public:
  // An empty device.
  Device();
  // Parses a device text: a local one when `local` is true, a remote one
  // otherwise. Gives an empty device when the text is not such a device text.
  Device(const std::string& text, bool local);
  // A local port to share: `devname` is the kernel name of the port (1-1.2),
  // `port` the TCP port, `reverse_host` the host the share connects to
  // (empty for none). Empty when the name or the TCP port is not valid.
  Device(const std::string& reverse_host, unsigned short port,
         const std::string& devname);
  // A remote port: `host` and TCP `port` are its identity, `usbhub` and
  // `usbport` where it sits on the server. Empty when the host or the TCP
  // port is not valid.
  Device(const std::string& host, const std::string& reverse_host,
         unsigned short port, const std::string& usbhub,
         const std::string& usbport);

  explicit operator bool() const { return state_ != nullptr; }
  bool isRemote() const;

  // Identity.
  std::string host() const;          // remote server; empty for a local port
  std::string reverse_host() const;  // host a share connects back to
  unsigned short port() const;       // TCP port
  std::string kernel_devname() const;  // local port's kernel name (1-1.2)
  std::string usbhub() const;        // remote port's hub on its server
  std::string usbport() const;       // remote port's port on that hub

  // Description and state reported by the daemon.
  std::string devicenick() const;  // user-given description
  std::string devicename() const;  // product name of the plugged device
  std::string sharedWith() const;  // client that holds the port, if any

  // Sharing options.
  bool authorization() const;
  bool encryption() const;
  bool compression() const;
  // A remote port of a server that speaks the kernel's USB/IP protocol: its
  // hub is "usbip", its port the server's bus id, and it has no options.
  bool usbip() const;
  bool hasPassword() const;
  std::string password() const;

  // Setters do nothing on an empty device. A non-empty password turns
  // authorization on, an empty one turns it off.
  void setDeviceNick(const std::string& nick);
  void setDeviceName(const std::string& name);
  void setSharedWith(const std::string& client);
  void setEncryption(bool on);
  void setCompression(bool on);
  void setUsbip(bool on);  // on a remote device only
  void setAuthorization(bool on);
  void setPassword(const std::string& password);

  // Takes over `other`'s device name and client and, when `settings` is true,
  // its nick, options and password too. The identity stays as it is.
  void update(const Device& other, bool settings);

  // The device text; "" for an empty device. `verbose` appends, for people,
  // the device name and the client as " name=..." and " client=..." when
  // known; such a longer text no longer parses. Never holds the password.
  std::string asString(bool verbose) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brannic
