// A TCP relay on 127.0.0.1 between a client and a server that keeps a copy
// of every byte it carries, to see what travels on the wire, and can cut
// the connections it carries, as a router that forgets them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peer_test {

class WireRecorder {
 public:
  // Listens on a free port of 127.0.0.1 and relays each connection to
  // 127.0.0.1:`target`.
  explicit WireRecorder(unsigned short target);
  ~WireRecorder();
  WireRecorder(const WireRecorder&) = delete;
  WireRecorder& operator=(const WireRecorder&) = delete;

  unsigned short port() const { return port_; }
  // Everything carried so far, both directions.
  std::string recorded() const;
  // What the client sent on the connection numbered `connection`, from 0.
  std::string fromClient(std::size_t connection) const;
  std::size_t connections() const;
  // Ends every connection carried so far at once, on both sides.
  void cut();

 private:
  void acceptLoop();
  // `connection` names the connection when `from` is its client.
  void pump(int from, int to, std::optional<std::size_t> connection);

  unsigned short target_;
  unsigned short port_ = 0;
  int listener_ = -1;
  mutable std::mutex mutex_;
  std::string recorded_;
  std::vector<std::string> fromClient_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace peer_test
