// The local ports this machine shares, one share per kernel device name, each
// holding its TCP port through a listener. A password is kept only as its
// hash. Refusals throw ShareError with the text the front-ends show.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_source.h"
#include "devices/natural_order.h"
#include "sharing/port_listener.h"
#include "state/daemon_state.h"
#include "tandrel/device.h"

namespace lumaportd {

struct ShareError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ShareManager {
 public:
  // What restoreAll did: shares that ended, shares that are active now, and
  // saved shares that wait for their device or port, with the reason.
  struct Restored {
    std::vector<brannic::Device> ended;
    std::vector<brannic::Device> active;
    std::vector<std::pair<std::string, std::string>> waiting;
  };

  ShareManager(DeviceSource& source, ListenerFactory& listeners);

  // Shares the local port `request` names, or updates the options of its
  // share. The stored device carries the product name as devicename and no
  // password; the password is hashed, and when the request asks for
  // authorization without a password, a hash stored before is kept.
  // Returns the stored device.
  brannic::Device share(const brannic::Device& request);
  // Ends the share of `devname`, active or waiting; returns its device.
  brannic::Device unshare(const std::string& devname);
  // Ends every share, waiting ones included; returns the active ones in order.
  std::vector<brannic::Device> unshareAll();
  // Drops the client that uses the share of `devname`. Until the peer
  // protocol serves shares no client can hold one, so this always refuses.
  void disconnectClient(const std::string& devname);

  // Makes `saved` the shares: active ones missing from it end, the others
  // are shared again where their device is present and their port free, and
  // the rest wait (kept in saved(), tried again by retry()).
  Restored restoreAll(const std::vector<SavedShare>& saved);
  // Tries the waiting share of `devname` again: its device when it is shared
  // now, nothing when no share waits. Throws ShareError when it still waits.
  std::optional<brannic::Device> retry(const std::string& devname);

  // The active shares in natural order of their kernel names.
  std::vector<brannic::Device> shares() const;
  // Every share to keep across a restart: active and waiting.
  std::vector<SavedShare> saved() const;
  // Whether `password` opens the share of `devname`.
  bool checkPassword(const std::string& devname, const std::string& password) const;

 private:
  struct Share {
    brannic::Device device;
    std::string passwordHash;
    std::unique_ptr<PortListener> listener;
  };

  // The fresh device to store for `request`, checked against the devices present.
  brannic::Device prepare(const brannic::Device& request);
  brannic::Device install(brannic::Device device, std::string passwordHash);
  std::unique_ptr<PortListener> listenFor(const std::string& devname,
                                          unsigned short port);

  DeviceSource& source_;
  ListenerFactory& listeners_;
  std::map<std::string, Share, NaturalLess> shares_;
  std::map<std::string, SavedShare, NaturalLess> waiting_;
};

}  // namespace lumaportd
