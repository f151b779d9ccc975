#pragma once
// The receiving end of key presses under soak: the keys are pressed and
// released one at a time, going round a fixed cycle of key codes, so each
// press must be the next key of the cycle. A press of the key just pressed
// is doubled, a press further on in the cycle means the keys between were
// lost, anything else (or a release of a key not held) is wrong.
#include <cstddef>
#include <string>
#include <vector>

namespace soak {

class KeyCounter {
 public:
  explicit KeyCounter(std::vector<int> cycle);

  // The key code of the n-th press.
  int keyOf(std::size_t press) const { return cycle_[press % cycle_.size()]; }

  void pressed(int code);
  void released(int code);

  std::size_t presses() const { return presses_; }  // counted in order
  std::size_t releases() const { return releases_; }
  std::size_t lost() const { return lost_; }
  std::size_t doubled() const { return doubled_; }
  std::size_t wrong() const { return wrong_; }
  bool clean() const { return lost_ == 0 && doubled_ == 0 && wrong_ == 0; }
  const std::string& firstTrouble() const { return firstTrouble_; }

 private:
  void trouble(const std::string& what);

  std::vector<int> cycle_;
  std::size_t presses_ = 0;
  std::size_t releases_ = 0;
  std::size_t lost_ = 0;
  std::size_t doubled_ = 0;
  std::size_t wrong_ = 0;
  int held_ = -1;
  std::string firstTrouble_;
};

}  // namespace soak
