// Checks of an attach that need only the shares: each refuses the channel,
// with the reason logged, when the attach must not go on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "logger.h"
#include "peer/peer_channel.h"
#include "peer/peer_messages.h"
#include "sharing/share_manager.h"

namespace lumaportd {

class AttachChecks {
 public:
  AttachChecks(ShareManager& shares, Logger& logger) : shares_(shares), logger_(logger) {}

  // The attach names another share than `devname`, as after a redirect to
  // the wrong port.
  bool refusesOtherShare(const std::string& devname, const std::shared_ptr<PeerChannel>& channel,
                         const std::optional<ShareId>& named);
  // The password the client proved, of hash `provenHash`, is no longer the
  // share's: it was changed while the check was hashed.
  bool refusesChangedPassword(const std::string& devname,
                              const std::shared_ptr<PeerChannel>& channel,
                              const std::string& provenHash);

 private:
  ShareManager& shares_;
  Logger& logger_;
};

}  // namespace lumaportd
