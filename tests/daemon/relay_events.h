// What a resumable relay reports to its owner, kept in order for a test to
// wait for and compare: "paused: <why>" and "ended: <why>".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "datapath/resumable_relay.h"

namespace lumaportd::test {

class RelayEvents {
 public:
  ResumableRelay::Handlers handlers() {
    return {[this](const std::string& why) { add("paused: " + why); },
            [this](const std::string& why) { add("ended: " + why); }};
  }
  // Waits until `count` events arrived (30 s at most); all of them so far.
  std::vector<std::string> wait(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace lumaportd::test
