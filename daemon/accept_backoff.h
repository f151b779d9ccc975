// How long an accept loop rests after a failed accept. A process out of
// descriptors or memory would fail again at once and spin, so after such a
// failure it waits 100 ms, twice as long after each further one, up to 2 s;
// a failure of one connection alone (it was reset, say) costs no wait.
#pragma once

#include <chrono>

#include <boost/system/error_code.hpp>

namespace lumaportd {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLongest{2000};

  // Whether `error` means the process is short of descriptors or memory.
  static bool exhausted(const boost::system::error_code& error);

  // The wait before the next accept after `error`; zero for one that is not
  // exhaustion.
  std::chrono::milliseconds failed(const boost::system::error_code& error);
  // An accept succeeded: the next exhaustion waits kFirst again.
  void succeeded() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace lumaportd
