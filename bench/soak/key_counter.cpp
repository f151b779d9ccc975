/*
 * Judges each press by its position in the cycle. presses_ is that position and so includes lost
 * presses; held_ ties a release to the press before it.
 */
#include "key_counter.h"

#include <stdexcept>
#include <utility>

namespace soak {

KeyCounter::KeyCounter(std::vector<int> cycle) : cycle_(std::move(cycle)) {
  // With two keys, one lost press would look like a doubled one.
  if (cycle_.size() < 3) throw std::invalid_argument("a key cycle needs three keys at least");
}

void KeyCounter::pressed(int code) {
  if (presses_ > 0 && code == keyOf(presses_ - 1)) {
    ++doubled_;
    trouble("key " + std::to_string(code) + " pressed twice");
    return;
  }
  // The nearest place further on in the cycle where this key is.
  for (std::size_t skipped = 0; skipped + 1 < cycle_.size(); ++skipped) {
    if (keyOf(presses_ + skipped) != code) continue;
    if (skipped > 0) {
      // After a and b, an e is found at skipped 2: c and d are lost, and presses_ goes from 2 to
      // 5.
      lost_ += skipped;
      trouble(std::to_string(skipped) + " key presses lost before press " +
              std::to_string(presses_ + skipped));
    }
    presses_ += skipped + 1;
    held_ = code;
    return;
  }
  ++wrong_;
  trouble("key " + std::to_string(code) + " is in no place of the cycle");
}

void KeyCounter::released(int code) {
  if (code != held_) {
    ++wrong_;
    trouble("key " + std::to_string(code) + " released but not held");
    return;
  }
  held_ = -1;
  ++releases_;
}

void KeyCounter::trouble(const std::string& what) {
  if (firstTrouble_.empty()) firstTrouble_ = what;
}

}  // namespace soak
