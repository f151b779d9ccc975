// TandrelController turns requests into framed messages for the daemon and
// the daemon's messages into calls on a TandrelEventHandler. It owns no
// socket: the front-end moves the bytes through the handler's transport.
//
// A request returns 0 once its whole frame is written, else an errno value:
// the write's own, EINVAL for an empty device or a log level outside 0-7,
// EMSGSIZE for a message larger than a frame may be,
// ENOTCONN without a handler, and EPIPE for every request after a write that
// failed in the middle of a frame (the stream is broken; reconnect).
// onDataAvailable returns 0, or an errno value when the connection ended
// (ECONNRESET), the daemon sent a malformed frame (EBADMSG), an oversized one
// (EMSGSIZE), spoke another protocol (EPROTO), or a read failed. After a
// broken frame or a foreign protocol the stream cannot be trusted again:
// onDataAvailable keeps returning that error until clearDataAvailable().
#pragma once

#include <memory>
#include <string>

#include "tandrel/device.h"
#include "tandrel/event_handler.h"
#include "tandrel/export.h"

namespace brannic {

class TANDREL_EXPORT TandrelController {
 public:
  TandrelController();
  ~TandrelController();
  TandrelController(const TandrelController&) = delete;
  TandrelController& operator=(const TandrelController&) = delete;

  // The daemon's socket: $LUMAPORT_SOCKET when set and not empty, else
  // /run/lumaport/lumaportd.sock.
  static std::string getSocketPath();
  // Opens a connection to that socket; the descriptor, or -1 with errno set.
  static int connect();

  void setEventHandler(TandrelEventHandler* handler);

  // `available` bytes are waiting (-1: unknown, read once). Reads them
  // through readFromDaemon and delivers every complete event.
  int onDataAvailable(long available);
  // Drops partly received input and starts over with the hello, for a new
  // connection.
  void clearDataAvailable();

  int enumLocalDeviceTree();
  int enumSharedDevices();
  int enumRemoteDevices();
  int findServers();
  int findServerDevices(const std::string& host);

  int localShare(const Device& device);
  int localUnshare(const Device& device);
  int localUnshareAll();
  int localDisconnectClient(const Device& device);

  int remoteAdd(const Device& device);
  int remoteDelete(const Device& device);
  int remoteConnect(const Device& device, bool reconnect);
  int remoteDisconnect(const Device& device);

  int getLoglevel();
  int setLoglevel(int level);
  int getVersion();
  int getCompressionHint();
  int setCompressionHint(bool ratio);
  int reloadDaemon();
  int stopDaemon();
  int saveDevices();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brannic
