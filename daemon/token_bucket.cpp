#include "token_bucket.h"

#include <algorithm>

namespace lumaportd {

bool TokenBucket::ready(TimePoint now) const {
  // Taking one must leave the bucket at most `burst` refills from full.
  return std::max(fullAt_, now) + refill_ - now <= refill_ * static_cast<Duration::rep>(burst_);
}

void TokenBucket::take(TimePoint now) { fullAt_ = std::max(fullAt_, now) + refill_; }

}  // namespace lumaportd
