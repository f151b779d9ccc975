// A peer written by hand for tests: a TCP connection to a daemon's port on
// which the test sends what it likes, from a real handshake and sealed
// messages to garbage, and sees what the daemon answers or whether it hung up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "peer/frame_opener.h"
#include "peer/frame_sealer.h"

namespace peer_test {

using namespace std::chrono_literals;

class RawPeer {
 public:
  // Connects to 127.0.0.1:`port` from the loopback address `source`.
  explicit RawPeer(unsigned short port, const std::string& source = "127.0.0.1");
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void send(const std::string& bytes);
  // The client's half of the key exchange; false when the server hung up.
  bool handshake();
  // Both hellos of the handshake, ClientHello first: what a key proof signs.
  const std::string& transcript() const { return transcript_; }
  // One sealed message (after handshake()).
  void sendMessage(const std::string& json);
  // The next sealed message, or nothing when the server hung up first.
  std::optional<std::string> receiveMessage(std::chrono::milliseconds bound = 60s);
  // Whether the server closes the connection within `bound`, reading and
  // dropping whatever it sends before.
  bool hungUp(std::chrono::milliseconds bound = 30s);

 private:
  // Exactly `size` bytes, or nothing when the connection ended first.
  std::optional<std::string> receive(std::size_t size, std::chrono::milliseconds bound);

  int socket_ = -1;
  std::string transcript_;
  std::unique_ptr<lumaportd::FrameSealer> sealer_;
  std::unique_ptr<lumaportd::FrameOpener> opener_;
};

}  // namespace peer_test
