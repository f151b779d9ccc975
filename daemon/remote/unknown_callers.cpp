/*
 * Holds the offers in a vector whose order is their age, with sameRemotePort() deciding which two
 * are the same port.
 */
#include "remote/unknown_callers.h"

#include <algorithm>

#include "remote/remote_manager.h"

namespace lumaportd {

std::optional<brannic::Device> UnknownCallers::remember(const brannic::Device& offered) {
  // An earlier entry for the same port goes first, so the list grows by one at most and dropping
  // one entry restores the limit.
  take(offered);
  callers_.push_back(withoutPassword(offered));
  if (callers_.size() <= most_) return std::nullopt;
  brannic::Device oldest = callers_.front();
  callers_.erase(callers_.begin());
  return oldest;
}

std::optional<brannic::Device> UnknownCallers::take(const brannic::Device& device) {
  auto caller = std::find_if(callers_.begin(), callers_.end(), [&](const brannic::Device& known) {
    return sameRemotePort(known, device);
  });
  if (caller == callers_.end()) return std::nullopt;
  brannic::Device taken = *caller;
  callers_.erase(caller);
  return taken;
}

}  // namespace lumaportd
