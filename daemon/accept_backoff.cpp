/*
 * Sorts accept errors into exhaustion and the rest, and doubles the wait after each exhaustion.
 */
#include "accept_backoff.h"

#include <algorithm>
#include <cerrno>

namespace lumaportd {

bool AcceptBackoff::exhausted(const boost::system::error_code& error) {
  // An errno number has its meaning only in the system category.
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds AcceptBackoff::failed(const boost::system::error_code& error) {
  if (!exhausted(error)) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds wait = next_;
  // After 1600 ms the doubled 3200 is cut to 2000, where it stays until succeeded().
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

}  // namespace lumaportd
