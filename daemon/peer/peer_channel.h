// One TCP connection to another daemon, on the event loop: the key exchange,
// then sealed messages. Frames are read by their exact lengths, so that when
// the data path takes the socket over, no byte after the last frame has been
// taken from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "peer/connection_gate.h"
#include "logger.h"
#include "peer/frame_opener.h"
#include "peer/frame_sealer.h"
#include "peer/host_key.h"
#include "peer/peer_error.h"
#include "peer/peer_messages.h"
#include "peer/public_key.h"
#include "peer/session_keys.h"

namespace lumaportd {

// Why an operation on a channel failed; the text says it for a person.
struct ChannelError {
  enum class Kind {
    kClosed,   // the peer closed or cut the connection
    kTimeout,  // the deadline passed
    kForeign,  // the peer speaks another protocol; `received` holds its first bytes
    kProtocol, // a bad hello, frame or message
  };
  Kind kind;
  std::string text;
  std::string received;
};

// The address of the other side of `socket`, without port; "" when it has
// none. A client on IPv4 reaches a dual-stack listener as ::ffff:a.b.c.d;
// it is named a.b.c.d here, as it names itself.
std::string peerAddress(const boost::asio::ip::tcp::socket& socket);

class PeerChannel : public std::enable_shared_from_this<PeerChannel> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Every callback gets nothing on success, or the error.
  using Done = std::function<void(const std::optional<ChannelError>& error)>;
  using Received =
      std::function<void(const std::optional<ChannelError>& error, const PeerMessage& message)>;
  using Handshaken =
      std::function<void(const std::optional<ChannelError>& error, const PublicKey& serverKey)>;

  // `peer` names the other side in error texts and the log ("192.0.2.7").
  static std::shared_ptr<PeerChannel> create(Socket socket, std::string peer);

  // The importing side: sends the ClientHello and checks the ServerHello.
  // The caller checks `serverKey` against its pin before it sends anything.
  void handshakeAsClient(Handshaken done);
  // The sharing side: answers the ClientHello with a hello signed by
  // `hostKey`, which must outlive the channel.
  void handshakeAsServer(const HostKey& hostKey, Done done);

  // Seals and sends one message; messages go out in the order given.
  void send(const PeerMessage& message, Done done = nullptr);
  // Sends `message` as the last one: the connection closes once it is
  // written, or could not be.
  void sendLast(const PeerMessage& message);
  // Reads the next message. One receive at a time.
  void receive(Received done);

  // For a connection a listener accepted: holds `ticket` while the channel
  // lives, lets the gate close the connection to make room, and marks the
  // ticket requested when the first message after the key exchange comes.
  // The peer's hello must come within peer::kHelloDeadline, its first
  // message within peer::kRequestDeadline of the hellos, and the rest within
  // peer::kHandshakeDeadline from now.
  void admit(ConnectionGate::Ticket ticket);
  // The peer proved a host key that a share remembers: its address is
  // spared others' crowding from now on.
  void provenByKey() { ticket_.proven(); }
  // Fails the pending and later operations with kTimeout after `limit`,
  // unless cancelDeadline() comes first.
  void setDeadline(std::chrono::steady_clock::duration limit);
  void cancelDeadline();
  // What is left of the deadline; duration::max() when none runs.
  std::chrono::steady_clock::duration timeLeft() const;
  // Calls `gone` once if, while nothing is read, the peer closes or cuts the
  // connection, sends something, or the deadline passes: for a side that
  // works on a request before it answers. Never after close() or
  // releaseSocket() or stopWatching(). One watch at a time.
  void watchHangUp(Done gone);
  // Ends the watch: the answer is on its way, and what the peer sends or
  // does from now on is no longer the watch's business.
  void stopWatching() { ++watch_; }
  // Ends the connection; pending operations fail with kClosed.
  void close();
  // A std::exception that escapes a callback of this channel closes it and
  // nothing else; it is logged on `log` from now on, which must outlive it.
  void logFaultsTo(Logger& log) { faultLog_ = &log; }

  // Gives up the connected socket, to the data path: the caller owns the
  // descriptor from now on. Only when nothing is pending.
  int releaseSocket();
  const SessionKeys& sessionKeys() const { return *keys_; }
  // Both hellos of the finished handshake, ClientHello first, as sent: what
  // a KeyProof binds to this connection.
  const std::string& transcript() const { return transcript_; }
  const std::string& peer() const { return peer_; }
  Socket& socket() { return socket_; }

 private:
  PeerChannel(Socket socket, std::string peer);

  // Reads exactly `size` bytes into input_.
  void readExactly(std::size_t size, Done done);
  // Queues `bytes` as they are.
  void write(std::string bytes, Done done);
  void writeNext();
  // The front of output_ was written, or could not be.
  void written(const boost::system::error_code& error);
  void awaitHangUp(std::uint64_t watch, Done gone);
  void established(SessionKeys keys);
  // The first message after the hellos came: the connection is no longer
  // idle, and the handshake deadline runs on.
  void requestCame();
  ChannelError failure(const boost::system::error_code& error) const;
  // Runs a callback; what escapes it ends this connection, not the loop.
  void guard(const std::function<void()>& callback);

  Socket socket_;
  std::string peer_;
  boost::asio::steady_timer deadline_;
  bool timedOut_ = false;
  bool deadlineRunning_ = false;
  std::uint64_t watch_ = 0;  // the current watchHangUp(); older ones are over
  std::string input_;
  std::deque<std::pair<std::string, Done>> output_;
  std::optional<SessionKeys> keys_;
  std::string transcript_;
  std::optional<FrameSealer> sealer_;
  std::optional<FrameOpener> opener_;
  ConnectionGate::Ticket ticket_;
  bool awaitingRequest_ = false;  // an admitted connection whose first message has not come
  std::chrono::steady_clock::time_point admitted_;
  Logger* faultLog_ = nullptr;
};

}  // namespace lumaportd
