// TandrelEventHandler is what a front-end implements: the byte transport to
// the daemon's socket and one operation per event the daemon sends. The
// controller calls them on the thread that calls it, nested in its own calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "tandrel/device.h"
#include "tandrel/device_info.h"
#include "tandrel/export.h"

namespace brannic {

class TANDREL_EXPORT TandrelEventHandler {
 public:
  virtual ~TandrelEventHandler();

  // Transport. writeToDaemon returns the bytes taken or -1 with errno set;
  // readFromDaemon the bytes read, 0 at the end of the connection, or -1
  // with errno set.
  virtual ssize_t writeToDaemon(const void* data, size_t size) = 0;
  virtual ssize_t readFromDaemon(void* buffer, size_t size) = 0;

  // Daemon-wide events.
  virtual void onError(const std::string& text) = 0;
  virtual void onMessage(const std::string& text, bool incoming) = 0;
  virtual void onVersion(const std::string& version) = 0;
  virtual void onLoglevel(int level) = 0;

  // Ends of enumerations.
  virtual void onLocalDeviceTreeEnumerated() = 0;
  virtual void onSharedDevicesEnumerated() = 0;
  virtual void onRemoteDevicesEnumerated() = 0;

  // Server discovery.
  virtual void onServerFound(const std::string& host) = 0;
  virtual void onServerDeviceFound(Device& device) = 0;
  virtual void onServerDevicesEnumerated(const std::string& host) = 0;

  // Local ports. `ports` is a hub's number of downstream ports, 0 otherwise.
  virtual void onLocalDeviceInfo(const std::string& devname,
                                 const DeviceInfo& info) = 0;
  virtual void onLocalAddedRemoved(const std::string& devname, int ports,
                                   const std::string& name, bool plugged) = 0;
  virtual void onLocalSharedUnshared(Device& device, bool shared) = 0;
  virtual void onLocalAcquiredReleased(Device& device, bool acquired) = 0;

  // Remote ports.
  virtual void onRemoteConnecting(Device& device) = 0;
  virtual void onRemoteConnected(Device& device) = 0;
  virtual void onRemoteReconnecting(Device& device) = 0;
  virtual void onRemoteDisconnecting(Device& device) = 0;
  virtual void onRemoteDisconnected(Device& device) = 0;
  virtual void onRemoteDeleted(Device& device) = 0;
  // The server of `device`, connected by this machine's key, forgot the key:
  // the port waits for its password, given with remoteConnect. Does nothing
  // unless a front-end asks its user for it.
  virtual void onRemotePasswordRequired(Device& device);

  // The daemon's traffic-compression preference: true for best ratio.
  virtual void onCompressionHint(bool ratio) = 0;
};

}  // namespace brannic
