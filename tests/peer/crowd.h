// A crowd of connections to a daemon's port from local addresses: each
// sends a few bytes and then nothing, and is replaced as soon as the daemon
// closes it. It runs on a thread of its own, at a bounded rate, until it is
// destroyed or its time is up.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace peer_test {

using namespace std::chrono_literals;

class Crowd {
 public:
  struct Plan {
    unsigned short port = 0;
    std::vector<std::string> sources;  // local addresses, see dialFrom()
    int perSource = 1;                 // connections held from each
    std::string bytes;                 // sent once connected
    std::chrono::milliseconds bound = 60s;
    int connectsPerSecond = 1000;
  };

  // To the daemon at `target`, or at the loopback address when it is "".
  explicit Crowd(Plan plan, std::string target = "");
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Connections made so far.
  int connected() const { return connected_; }

 private:
  void run();

  Plan plan_;
  std::string target_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connected_{0};
  std::thread thread_;
};

// 127.0.0.`first` to 127.0.0.`last`, or with another `prefix` ("127.1.0.").
std::vector<std::string> loopbackRange(int first, int last, const std::string& prefix = "127.0.0.");

}  // namespace peer_test
