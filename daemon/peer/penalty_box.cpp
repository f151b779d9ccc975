/*
 * Keeps a growing wait for each address whose password failed. The map holds the wait and the last
 * failure, the list the order of failures; failed and succeeded change both together, so they hold
 * the same addresses. No lock is taken, so threads sharing a box need their own.
 */
#include "peer/penalty_box.h"

#include <algorithm>
#include <utility>

namespace lumaportd {

PenaltyBox::PenaltyBox(Clock clock, PenaltyLimits limits)
    : clock_(std::move(clock)), limits_(limits) {}

std::chrono::milliseconds PenaltyBox::delayFor(const std::string& address) const {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return std::chrono::milliseconds(0);
  const auto now = clock_();
  const Entry& entry = found->second;
  if (now - entry.lastFailure >= limits_.quiet) return std::chrono::milliseconds(0);
  // Negative once the wait is over. With a wait of 1000 ms and 300.4 ms gone, 699.6 are left and
  // 700 returned.
  const auto left = entry.lastFailure + entry.penalty - now;
  // Rounded up, so that a caller who waits this long finds zero left.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(left));
}

bool PenaltyBox::failedLately(const std::string& address) const {
  const auto found = entries_.find(address);
  return found != entries_.end() && clock_() - found->second.lastFailure < limits_.quiet;
}

void PenaltyBox::failed(const std::string& address) {
  const auto now = clock_();
  // Done first, so an address quiet for long enough starts at the first wait again instead of
  // doubling.
  forgetQuiet(now);
  auto [found, added] = entries_.try_emplace(address);
  Entry& entry = found->second;
  if (added) {
    entry.penalty = std::min(limits_.first, limits_.longest);
  } else {
    // By default 500 ms becomes 1000, 2000 and so on to 16000; the next doubling is held at 30000.
    entry.penalty = std::min(entry.penalty * 2, limits_.longest);
    order_.erase(entry.order);
  }
  entry.lastFailure = now;
  entry.order = order_.insert(order_.end(), address);
  if (entries_.size() > limits_.addresses) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

void PenaltyBox::succeeded(const std::string& address) {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return;
  order_.erase(found->second.order);
  entries_.erase(found);
}

void PenaltyBox::forgetQuiet(std::chrono::steady_clock::time_point now) {
  while (!order_.empty()) {
    const auto oldest = entries_.find(order_.front());
    // The list is in order of failure, so the first recent one ends the search.
    if (now - oldest->second.lastFailure < limits_.quiet) break;
    entries_.erase(oldest);
    order_.pop_front();
  }
}

}  // namespace lumaportd
