// The remote ports that a server's answers describe.
#pragma once

#include <string>

#include "peer/peer_messages.h"
#include "tandrel/device.h"
#include "usbip/usbip_messages.h"

namespace lumaportd {

// The remote port, reached at `host`, of a share its server describes, with
// `reverseHost` "*" for a port that its server dials in to.
brannic::Device remotePortOf(const std::string& host, const std::string& reverseHost,
                             const PeerShare& share);
// A device a USB/IP server exports, as the remote port that imports it.
brannic::Device usbipPort(const std::string& host, unsigned short port, const UsbipDevice& device);

}  // namespace lumaportd
