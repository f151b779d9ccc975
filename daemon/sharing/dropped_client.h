// A share's memory of the client its user dropped: for a while that client
// is refused when it comes back by itself, but not when its own user asks
// again, which also ends the memory.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lumaportd {

class DroppedClient {
 public:
  // Longer than a client's longest wait between two tries.
  static constexpr std::chrono::minutes kMemory{5};

  void remember(const std::string& client) {
    dropped_ = Dropped{client, std::chrono::steady_clock::now() + kMemory};
  }
  // Whether an attach by `client`, asked by its user or not, is refused.
  bool refuses(const std::string& client, bool askedByUser) {
    if (!dropped_) return false;
    if (dropped_->until <= std::chrono::steady_clock::now()) {
      dropped_.reset();
      return false;
    }
    if (dropped_->client != client) return false;
    if (askedByUser) dropped_.reset();
    return !askedByUser;
  }

 private:
  struct Dropped {
    std::string client;
    std::chrono::steady_clock::time_point until;
  };
  std::optional<Dropped> dropped_;
};

}  // namespace lumaportd
