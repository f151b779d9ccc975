/*
 * Builds remote ports from what servers tell of them: a peer's share with its names and settings,
 * or a USB/IP device, identified by its bus id.
 */
#include "remote/remote_port_of.h"

#include <cstdio>

namespace lumaportd {

namespace {

constexpr const char* kUsbipHub = "usbip";

}  // namespace

brannic::Device remotePortOf(const std::string& host, const std::string& reverseHost,
                             const PeerShare& share) {
  brannic::Device device(host, reverseHost, share.tcpPort, share.hub, share.port);
  device.setDeviceNick(share.nick);
  device.setDeviceName(share.name);
  device.setAuthorization(share.auth);
  device.setEncryption(share.enc);
  device.setCompression(share.comp);
  device.setSharedWith(share.sharedWith);
  return device;
}

brannic::Device usbipPort(const std::string& host, unsigned short port, const UsbipDevice& device) {
  brannic::Device remote(host, "", port, kUsbipHub, device.busid);
  remote.setUsbip(true);
  // Holds two four-digit hex numbers, the colon and the ending zero: vendor 0x12ab with product
  // 0x2 gives "12ab:0002".
  char ids[10];
  std::snprintf(ids, sizeof ids, "%04x:%04x", device.idVendor, device.idProduct);
  remote.setDeviceName(ids);
  return remote;
}

}  // namespace lumaportd
