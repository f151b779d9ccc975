// What a server's answer to "attach" means for the remote port that asked:
// the device to import, or why not. The answer must name the port's own
// share (when the server names one) and keep its encryption, so that a
// connection that reached another share, or a server that would carry an
// encrypted port in the clear, is refused.
#pragma once

#include <optional>
#include <string>

#include "peer/peer_messages.h"
#include "tandrel/device.h"

namespace lumaportd {

struct AttachOutcome {
  std::optional<AttachedDevice> device;  // the data path starts
  std::string why;                       // otherwise, for a person
  bool final = false;                    // trying again would not help
  std::string sharedWith;                // with a "busy" refusal: who holds the device
  // The attach went by this daemon's key alone and was refused for want of
  // a password: the server has forgotten the key, and only the port's
  // password, given again, lets it in.
  bool keyForgotten = false;
};

// Reads `reply` to the attach of `port`, which went by this daemon's key
// without a password when `byKeyAlone`. Never throws for what a server sent.
AttachOutcome readAttachReply(const PeerMessage& reply, const brannic::Device& port,
                              bool byKeyAlone);

// The share the attach of `port` names: its bus id and the TCP port dialled;
// nothing when its hub and port are not named as this protocol names them.
std::optional<ShareId> shareOf(const brannic::Device& port);

}  // namespace lumaportd
