// The ports that unknown servers offered by dialling in to a callback port:
// shown, but neither pinned nor saved until the user connects or adds one.
// The oldest go once there are too many.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tandrel/device.h"

namespace lumaportd {

class UnknownCallers {
 public:
  explicit UnknownCallers(std::size_t most) : most_(most) {}

  // Oldest first.
  const std::vector<brannic::Device>& all() const { return callers_; }
  // Shows `offered` (without a password) as the newest; returns the oldest
  // when it had to go to make room.
  std::optional<brannic::Device> remember(const brannic::Device& offered);
  // Forgets the port `device` names and returns it; nothing when unknown.
  std::optional<brannic::Device> take(const brannic::Device& device);

 private:
  const std::size_t most_;
  std::vector<brannic::Device> callers_;
};

}  // namespace lumaportd
