// A growing wait for addresses whose passwords failed, so that guessing a
// password from one address gets slower and slower: 0.5 s after the first
// failure, doubling up to 30 s, forgotten after a quiet spell or a success.
// Memory is bounded: past a cap, the address that failed longest ago goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

namespace lumaportd {

struct PenaltyLimits {
  std::chrono::milliseconds first{500};  // after the first failure
  std::chrono::milliseconds longest{30000};
  std::chrono::milliseconds quiet{std::chrono::minutes(5)};  // forgotten after
  std::size_t addresses = 4096;                              // tracked at most
};

class PenaltyBox {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PenaltyBox(Clock clock = std::chrono::steady_clock::now,
                      PenaltyLimits limits = PenaltyLimits());
  // A copy would hold iterators into the original's list.
  PenaltyBox(const PenaltyBox&) = delete;
  PenaltyBox& operator=(const PenaltyBox&) = delete;

  // How long from now `address` must wait before its next password is
  // checked: zero when it may try now.
  std::chrono::milliseconds delayFor(const std::string& address) const;
  // Whether `address` failed and has not yet been forgiven (by a success or
  // a quiet spell), whether or not its wait is over.
  bool failedLately(const std::string& address) const;
  // A password from `address` was wrong or missing: its wait starts anew,
  // twice as long as the last one.
  void failed(const std::string& address);
  // A password from `address` was right: it waits no more.
  void succeeded(const std::string& address);

  std::size_t tracked() const { return entries_.size(); }

 private:
  struct Entry {
    std::chrono::milliseconds penalty{0};
    std::chrono::steady_clock::time_point lastFailure;
    std::list<std::string>::iterator order;
  };

  void forgetQuiet(std::chrono::steady_clock::time_point now);

  Clock clock_;
  PenaltyLimits limits_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // addresses, the one that failed longest ago first
};

}  // namespace lumaportd
