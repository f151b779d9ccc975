// The event printers: every event from the daemon becomes one line of text.
// Lines built with a format are left to the stream's buffering; the others
// are flushed at once. Whatever came from a daemon or a peer goes through
// printable() first.
#include <iostream>

#include <boost/format.hpp>
#include <tandrel/text.h>

#include "console.h"
#include "printable.h"

using brannic::Device;

namespace {

// The device printers below all get their text here, which keeps printable() applied in one place.
std::string shown(const Device& device) { return printable(device.asString(false)); }

}  // namespace

void Console::onError(const std::string& text) {
  // Errors go to the error stream, so redirected standard output holds the event lines without
  // them.
  std::cerr << "error: " << printable(text) << std::endl;
}

void Console::onMessage(const std::string&, bool) {}

void Console::onVersion(const std::string& version) {
  std::cout << boost::format("version '%1%'\n") % printable(version);
}

void Console::onLoglevel(int level) {
  // An unknown level gives an empty text here, which is then printed as "<invalid value>". The
  // text comes from the library and not from the daemon, so it does not pass through printable().
  const std::string text = brannic::getLoglevelStr(level);
  std::cout << "loglevel " << (text.empty() ? "<invalid value>" : text)
            << std::endl;
}

// The end-of-listing events print nothing, so a listing has no closing line.
void Console::onLocalDeviceTreeEnumerated() {}

void Console::onSharedDevicesEnumerated() {}

void Console::onRemoteDevicesEnumerated() {}

// Each server that `ls net` finds is explored once, after the current wait.
void Console::onServerFound(const std::string& host) {
  // insert() tells whether the host is new, so two reports of `alpha` queue one `explore alpha`.
  // The line joins the queue that processCommands() works through, and do_ls() empties the set
  // before the next search.
  if (m_servers.insert(host).second) m_commands.push_back("explore " + host);
}

void Console::onServerDeviceFound(Device& device) {
  std::cout << boost::format("remote %1%\n") % shown(device);
}

void Console::onServerDevicesEnumerated(const std::string&) {}

void Console::onLocalDeviceInfo(const std::string& devname,
                                const brannic::DeviceInfo& info) {
  // %#06x pads to six characters with the 0x counted, which leaves four hex digits: 0x46d is
  // printed as 0x046d.
  std::cout << boost::format(
                   "local %s, vid %#06x, pid %#06x, rev %#06x, product '%s', "
                   "manuf. '%s', serial '%s'\n") %
                   printable(devname) % info.vendor_id % info.product_id %
                   info.bcd_device % printable(info.product) %
                   printable(info.manufacturer) % printable(info.serial);
}

void Console::onLocalAddedRemoved(const std::string&, int, const std::string&,
                                  bool) {}

void Console::onLocalSharedUnshared(Device& device, bool shared) {
  std::cout << boost::format("%s %s\n") % (shared ? "shared" : "unshared") %
                   shown(device);
}

void Console::onLocalAcquiredReleased(Device& device, bool acquired) {
  std::cout << boost::format("%s %s\n") % (acquired ? "acquired" : "released") %
                   shown(device);
}

void Console::onRemoteConnecting(Device& device) {
  // The connection states end with std::endl, so a reader on a pipe sees each one as it is printed
  // and not when the buffer fills.
  std::cout << "connecting " << shown(device) << std::endl;
}

void Console::onRemoteConnected(Device& device) {
  std::cout << "connected " << shown(device) << std::endl;
}

void Console::onRemoteReconnecting(Device& device) {
  std::cout << "reconnecting " << shown(device) << std::endl;
}

void Console::onRemoteDisconnecting(Device& device) {
  std::cout << "disconnecting " << shown(device) << std::endl;
}

void Console::onRemoteDisconnected(Device& device) {
  std::cout << "disconnected " << shown(device) << std::endl;
}

void Console::onRemoteDeleted(Device& device) {
  std::cout << "deleted " << shown(device) << std::endl;
}

// The console's own ask for a password, as when `connect` is typed without
// one: the port waits for a `connect` that gives it.
void Console::onRemotePasswordRequired(Device& device) {
  std::cerr << boost::format("authorization is required for device '%1%'\n") %
                   shown(device)
            << std::flush;
}

void Console::onCompressionHint(bool) {}
