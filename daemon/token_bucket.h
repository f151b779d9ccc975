// A rate limit: up to `burst` takes at once, then one per `refill`. Kept as
// the time at which the bucket is full again, so an untouched bucket is full.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumaportd {

class TokenBucket {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  TokenBucket(std::size_t burst, Duration refill) : burst_(burst), refill_(refill) {}

  bool ready(TimePoint now) const;
  // Only after ready() said yes.
  void take(TimePoint now);
  bool full(TimePoint now) const { return fullAt_ <= now; }
  TimePoint fullAt() const { return fullAt_; }

 private:
  std::size_t burst_;
  Duration refill_;
  TimePoint fullAt_{};
};

}  // namespace lumaportd
