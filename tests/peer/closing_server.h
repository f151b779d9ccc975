// A server that reads what a client sends first and hangs up without a word,
// as a plain USB/IP server does on a hello it does not know, or as an
// attacker cutting the hello would. It keeps what each connection sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peer_test {

class ClosingServer {
 public:
  // Listens on a free port of 127.0.0.1.
  ClosingServer();
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  unsigned short port() const { return port_; }
  // The first bytes of every connection so far.
  std::vector<std::string> connections() const;

 private:
  void serve();

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> connections_;
  std::thread thread_;
};

}  // namespace peer_test
