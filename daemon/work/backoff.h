// The growing wait between tries to reach a peer that is not there: 1 s
// after the first failure, twice as long after each further one, up to 30 s,
// and 1 s again once a try got through.
#pragma once

#include <algorithm>
#include <chrono>

namespace lumaportd {

class Backoff {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};

  // The wait before the next try; the one after it is twice as long.
  std::chrono::seconds next() {
    const std::chrono::seconds wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
  }
  // What next() would give, without taking it.
  std::chrono::seconds peek() const { return next_; }
  // A try got through, or there is news that the peer is back.
  void reset() { next_ = kFirst; }

 private:
  std::chrono::seconds next_ = kFirst;
};

}  // namespace lumaportd
