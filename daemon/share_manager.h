// The local ports this machine shares, one share per kernel device name, each
// holding its TCP port through a listener. Refusals throw ShareError with the
// text the front-ends show.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_source.h"
#include "natural_order.h"
#include "port_listener.h"
#include "tandrel/device.h"

namespace lumaportd {

struct ShareError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ShareManager {
 public:
  ShareManager(DeviceSource& source, ListenerFactory& listeners);

  // Shares the local port `request` names, or updates the options of its
  // share. The stored device carries the product name as devicename; when
  // the request asks for authorization without a password, a password stored
  // before is kept. Returns the stored device (with its password).
  brannic::Device share(const brannic::Device& request);
  // Ends the share of `devname`; returns its device.
  brannic::Device unshare(const std::string& devname);
  // Ends every share; returns their devices in order.
  std::vector<brannic::Device> unshareAll();
  // Drops the client that uses the share of `devname`. Until the peer
  // protocol serves shares no client can hold one, so this always refuses.
  void disconnectClient(const std::string& devname);

  // The shared devices in natural order of their kernel names.
  std::vector<brannic::Device> shares() const;

 private:
  struct Share {
    brannic::Device device;
    std::unique_ptr<PortListener> listener;
  };

  std::unique_ptr<PortListener> listenFor(const std::string& devname,
                                          unsigned short port);

  DeviceSource& source_;
  ListenerFactory& listeners_;
  std::map<std::string, Share, NaturalLess> shares_;
};

}  // namespace lumaportd
