// A peer written by hand for tests: a TCP connection to or from a daemon on
// which the test sends what it likes, from a real handshake and sealed
// messages to garbage, and sees what the daemon answers or whether it hung up.
// It plays the client to a daemon's port, or, accepted by a RawListener, the
// server to a daemon that dialled it.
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
  // Connects to 127.0.0.1:`port` from the loopback address `source`; from an
  // IPv6 `source` (one on the loopback device), to [::1]:`port`; or to
  // `target` when given (see dialFrom()).
  explicit RawPeer(unsigned short port, const std::string& source = "127.0.0.1",
                   const std::string& target = "");
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // A connection accepted from a daemon; takes `socket` over.
  static std::unique_ptr<RawPeer> accepted(int socket);

  void send(const std::string& bytes);
  // The client's half of the key exchange; false when the server hung up.
  bool handshake();
  // The server's half, with a fixed host key; false when the client hung up.
  bool answerHandshake();
  // Both hellos of the handshake, ClientHello first: what a key proof signs.
  const std::string& transcript() const { return transcript_; }
  // One sealed message (after either handshake).
  void sendMessage(const std::string& json);
  // The next sealed message, or nothing when the server hung up first.
  std::optional<std::string> receiveMessage(std::chrono::milliseconds bound = 60s);
  // Whether the server closes the connection within `bound`, reading and
  // dropping whatever it sends before.
  bool hungUp(std::chrono::milliseconds bound = 30s);
  // Exactly `size` bytes, or nothing when the connection ended first.
  std::optional<std::string> receive(std::size_t size, std::chrono::milliseconds bound);

 private:
  RawPeer() = default;

  int socket_ = -1;
  std::string transcript_;
  std::unique_ptr<lumaportd::FrameSealer> sealer_;
  std::unique_ptr<lumaportd::FrameOpener> opener_;
};

// A TCP listener on a free port of 127.0.0.1 for a hand-written server.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  unsigned short port() const { return port_; }
  // The next connection; throws when none comes within `bound`.
  std::unique_ptr<RawPeer> accept(std::chrono::milliseconds bound = 60s);

 private:
  int socket_ = -1;
  unsigned short port_ = 0;
};

}  // namespace peer_test
