// What the user does with remote ports and servers, for those that act on
// the same ports by themselves (the connect rules).
#pragma once

#include <string>
#include <vector>

#include "peer/peer_messages.h"
#include "tandrel/device.h"

namespace lumaportd {

class RemoteObserver {
 public:
  virtual ~RemoteObserver() = default;
  // The user explored the server `typed` ("host" or "host:port"), reached
  // at `host`, which showed the key `fingerprint` and listed `shares`.
  virtual void explored(const std::string& typed, const std::string& host,
                        const std::string& fingerprint, const std::vector<PeerShare>& shares) = 0;
  // The user added `port`, a port of the peer protocol (once its server has
  // named it, for a port typed by host and TCP port).
  virtual void added(const brannic::Device& port) = 0;
  // The user disconnected or deleted `port`.
  virtual void dropped(const brannic::Device& port) = 0;
};

}  // namespace lumaportd
