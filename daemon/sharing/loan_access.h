// What a holder was let in under, kept with its loan: a share that since
// asks more of its clients (a password, another password, encryption, or no
// longer USB/IP) drops it.
#pragma once

#include <optional>
#include <string>

#include "sharing/share_manager.h"

namespace lumaportd {

struct LoanAccess {
  std::string passwordHash;  // of the password it gave; "" when none was asked
  bool encrypted = false;
  bool usbip = false;  // a client of the other protocol

  // What a client of our protocol is let in under by the share of `devname`
  // as it is now.
  static LoanAccess grantedBy(const ShareManager& shares, const std::string& devname);
  // Why a holder let in under this no longer qualifies for the share as
  // `device` has it now; nothing when it still does.
  std::optional<std::string> lostFor(const ShareManager& shares,
                                     const brannic::Device& device) const;
};

}  // namespace lumaportd
