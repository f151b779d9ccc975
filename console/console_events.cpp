// The event printers: every event from the daemon becomes one line of text.
// Lines built with a format are left to the stream's buffering; the others
// are flushed at once.
#include <iostream>

#include <boost/format.hpp>
#include <tandrel/text.h>

#include "console.h"

using brannic::Device;

void Console::onError(const std::string& text) {
  std::cerr << "error: " << text << std::endl;
}

void Console::onMessage(const std::string&, bool) {}

void Console::onVersion(const std::string& version) {
  std::cout << boost::format("version '%1%'\n") % version;
}

void Console::onLoglevel(int level) {
  const std::string text = brannic::getLoglevelStr(level);
  std::cout << "loglevel " << (text.empty() ? "<invalid value>" : text)
            << std::endl;
}

void Console::onLocalDeviceTreeEnumerated() {}

void Console::onSharedDevicesEnumerated() {}

void Console::onRemoteDevicesEnumerated() {}

// Each server that `ls net` finds is explored once, after the current wait.
void Console::onServerFound(const std::string& host) {
  if (m_servers.insert(host).second) m_commands.push_back("explore " + host);
}

void Console::onServerDeviceFound(Device& device) {
  std::cout << boost::format("remote %1%\n") % device.asString(false);
}

void Console::onServerDevicesEnumerated(const std::string&) {}

void Console::onLocalDeviceInfo(const std::string& devname,
                                const brannic::DeviceInfo& info) {
  std::cout << boost::format(
                   "local %s, vid %#06x, pid %#06x, rev %#06x, product '%s', "
                   "manuf. '%s', serial '%s'\n") %
                   devname % info.vendor_id % info.product_id %
                   info.bcd_device % info.product % info.manufacturer %
                   info.serial;
}

void Console::onLocalAddedRemoved(const std::string&, int, const std::string&,
                                  bool) {}

void Console::onLocalSharedUnshared(Device& device, bool shared) {
  std::cout << boost::format("%s %s\n") % (shared ? "shared" : "unshared") %
                   device.asString(false);
}

void Console::onLocalAcquiredReleased(Device& device, bool acquired) {
  std::cout << boost::format("%s %s\n") % (acquired ? "acquired" : "released") %
                   device.asString(false);
}

void Console::onRemoteConnecting(Device& device) {
  std::cout << "connecting " << device.asString(false) << std::endl;
}

void Console::onRemoteConnected(Device& device) {
  std::cout << "connected " << device.asString(false) << std::endl;
}

void Console::onRemoteReconnecting(Device& device) {
  std::cout << "reconnecting " << device.asString(false) << std::endl;
}

void Console::onRemoteDisconnecting(Device& device) {
  std::cout << "disconnecting " << device.asString(false) << std::endl;
}

void Console::onRemoteDisconnected(Device& device) {
  std::cout << "disconnected " << device.asString(false) << std::endl;
}

void Console::onRemoteDeleted(Device& device) {
  std::cout << "deleted " << device.asString(false) << std::endl;
}

void Console::onCompressionHint(bool) {}
