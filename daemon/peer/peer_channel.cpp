/*
 * Drives one peer connection through asynchronous reads and writes whose handlers keep the channel
 * alive. A handshake reads the other side's hello and passes the session keys to established(),
 * which sets up the sealer and opener that send() and receive() need. Incoming bytes pass through
 * the single buffer input_, so reads must not overlap, while outgoing bytes wait in output_ and
 * are written one entry at a time. One timer serves every deadline: when it fires, it closes the
 * socket.
 */
#include "peer/peer_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "peer/client_handshake.h"
#include "peer/peer_protocol.h"
#include "peer/secret.h"
#include "peer/server_handshake.h"
#include "wire/frame.h"

namespace lumaportd {

namespace asio = boost::asio;
using Kind = ChannelError::Kind;

namespace {

ChannelError refusal(const PeerError& error) {
  const Kind kind =
      error.reason() == PeerError::Reason::kForeign ? Kind::kForeign : Kind::kProtocol;
  return {kind, error.what(), error.received()};
}

}  // namespace

// The constructor is private, so make_shared cannot reach it; a shared_ptr must own the channel
// before any operation calls shared_from_this().
std::shared_ptr<PeerChannel> PeerChannel::create(Socket socket, std::string peer) {
  return std::shared_ptr<PeerChannel>(new PeerChannel(std::move(socket), std::move(peer)));
}

// deadline_ takes its executor from the member socket_, since the parameter has been moved from;
// that needs socket_ declared before deadline_ in the class.
PeerChannel::PeerChannel(Socket socket, std::string peer)
    : socket_(std::move(socket)), peer_(std::move(peer)), deadline_(socket_.get_executor()) {}

std::string peerAddress(const asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "";
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// timedOut_ is tested first: the deadline ends operations by closing the socket, so their own
// error says only that they were aborted.
ChannelError PeerChannel::failure(const boost::system::error_code& error) const {
  if (timedOut_) return {Kind::kTimeout, peer_ + " did not answer in time", ""};
  if (error == asio::error::eof) return {Kind::kClosed, peer_ + " closed the connection", ""};
  return {Kind::kClosed, "the connection to " + peer_ + " broke: " + error.message(), ""};
}

void PeerChannel::guard(const std::function<void()>& callback) {
  try {
    callback();
  } catch (const std::exception& fault) {
    if (faultLog_) {
      faultLog_->error({"connection fault", peer_},
                       "dropped the connection with " + peer_ + " after a fault: " + fault.what());
    }
    close();
  }
}

// On success `done` finds the bytes in input_, which the next read overwrites, so it must copy
// what has to outlast that.
void PeerChannel::readExactly(std::size_t size, Done done) {
  input_.assign(size, '\0');
  asio::async_read(socket_, asio::buffer(input_),
                   [self = shared_from_this(), done = std::move(done)](
                       const boost::system::error_code& error, std::size_t) {
                     self->guard([&] {
                       if (error) {
                         done(self->failure(error));
                       } else {
                         done(std::nullopt);
                       }
                     });
                   });
}

void PeerChannel::write(std::string bytes, Done done) {
  // Size 1 means nothing was in flight, so this entry starts the chain; otherwise written()
  // reaches it in turn. Adding at the back of a deque leaves references to the front intact, so
  // the buffer being written stays in place.
  output_.emplace_back(std::move(bytes), std::move(done));
  if (output_.size() == 1) writeNext();
}

void PeerChannel::writeNext() {
  asio::async_write(socket_, asio::buffer(output_.front().first),
                    [self = shared_from_this()](const boost::system::error_code& error,
                                                std::size_t) {
                      self->guard([&] { self->written(error); });
                    });
}

void PeerChannel::written(const boost::system::error_code& error) {
  Done done = std::move(output_.front().second);
  output_.pop_front();
  if (error) {
    // What waits to be written can no longer be.
    std::deque<std::pair<std::string, Done>> dropped;
    // Emptied before the callbacks run, so that a write() from one of them does not join entries
    // already given up.
    dropped.swap(output_);
    const ChannelError broken = failure(error);
    if (done) done(broken);
    for (auto& entry : dropped) {
      if (entry.second) entry.second(broken);
    }
    return;
  }
  // The next write starts before the callback runs. The other way round, with the queue empty, a
  // callback that calls write() would start its entry itself, and this test would then start the
  // same entry again.
  if (!output_.empty()) writeNext();
  if (done) done(std::nullopt);
}

void PeerChannel::established(SessionKeys keys) {
  sealer_.emplace(keys.send);
  opener_.emplace(keys.receive);
  keys_ = std::move(keys);
  // Only an admitted connection has a ticket. Its wait for the first message is cut to what is
  // left of the whole handshake: if, say, 8 of 10 seconds are gone, at most 2 remain, however long
  // the request limit is.
  if (ticket_) {
    awaitingRequest_ = true;
    const auto handshakeLeft =
        admitted_ + peer::kHandshakeDeadline - std::chrono::steady_clock::now();
    setDeadline(
        std::min<std::chrono::steady_clock::duration>(peer::kRequestDeadline, handshakeLeft));
  }
}

// Called for each message, but acts on the first only. The new limit counts from admitted_, so a
// peer gains no time by sending its request late.
void PeerChannel::requestCame() {
  if (!awaitingRequest_) return;
  awaitingRequest_ = false;
  ticket_.requested();
  setDeadline(admitted_ + peer::kHandshakeDeadline - std::chrono::steady_clock::now());
}

void PeerChannel::handshakeAsClient(Handshaken done) {
  auto handshake = std::make_shared<ClientHandshake>(peer_);
  write(handshake->hello(), nullptr);
  auto self = shared_from_this();
  // The prefix is checked before the rest is awaited: a peer of another protocol may send less
  // than a full hello, and would otherwise be noticed only when it closes or the deadline passes.
  readExactly(peer::kHelloPrefixSize, [self, handshake,
                                       done](const std::optional<ChannelError>& error) {
    if (error) return done(error, PublicKey{});
    try {
      handshake->checkPrefix(self->input_);
    } catch (const PeerError& refused) {
      return done(refusal(refused), PublicKey{});
    }
    // A copy, because the second read replaces input_, and finish() and the transcript need the
    // hello whole.
    const std::string prefix = self->input_;
    self->readExactly(peer::kServerHelloSize - peer::kHelloPrefixSize,
                      [self, handshake, done, prefix](const std::optional<ChannelError>& error) {
                        if (error) return done(error, PublicKey{});
                        std::optional<ClientHandshake::Established> established;
                        try {
                          const std::string serverHello = prefix + self->input_;
                          established.emplace(handshake->finish(serverHello));
                          self->transcript_ = handshake->hello() + serverHello;
                        } catch (const PeerError& refused) {
                          return done(refusal(refused), PublicKey{});
                        }
                        self->established(std::move(established->keys));
                        done(std::nullopt, established->serverKey);
                      });
  });
}

void PeerChannel::handshakeAsServer(const HostKey& hostKey, Done done) {
  auto handshake = std::make_shared<ServerHandshake>(hostKey, "client " + peer_);
  auto self = shared_from_this();
  readExactly(peer::kClientHelloSize, [self, handshake,
                                       done](const std::optional<ChannelError>& error) {
    if (error) return done(error);
    ServerHandshake::Answer answer;
    try {
      answer = handshake->answer(self->input_);
    } catch (const PeerError& refused) {
      return done(refusal(refused));
    }
    if (!answer.keys) {
      // The client learns from our hello which version we speak; then we part.
      const ChannelError versions{Kind::kProtocol, answer.refusal, ""};
      return self->write(answer.hello, [self, done, versions](const auto&) {
        self->close();
        done(versions);
      });
    }
    self->transcript_ = self->input_ + answer.hello;
    self->established(std::move(*answer.keys));
    self->write(answer.hello, done);
  });
}

void PeerChannel::send(const PeerMessage& message, Done done) {
  std::string plaintext = encodeMessage(message);
  // Sealing numbers the frame, and it is queued right after, so frames leave in the order of their
  // numbers, as the peer's opener expects. sealer_ is empty until established() has run, so no
  // send may come before that.
  std::string sealed = sealer_->seal(plaintext);
  wipe(plaintext);  // an attach request holds a password
  write(std::move(sealed), std::move(done));
}

void PeerChannel::sendLast(const PeerMessage& message) {
  // A handler that held the channel would keep it alive for ever from a
  // write still queued when the loop is destroyed: the write in flight
  // holds the channel until its handler has run.
  send(message, [weak = weak_from_this()](const auto&) {
    if (auto self = weak.lock()) self->close();
  });
}

void PeerChannel::receive(Received done) {
  auto self = shared_from_this();
  // bodySize() and open() take turns, one header and then its body. `message` lives only for the
  // call of `done`, which must copy what it keeps.
  readExactly(peer::kFrameHeaderSize, [self, done](const std::optional<ChannelError>& error) {
    if (error) return done(error, PeerMessage());
    std::size_t body = 0;
    try {
      body = self->opener_->bodySize(self->input_);
    } catch (const PeerError& refused) {
      return done(refusal(refused), PeerMessage());
    }
    self->readExactly(body, [self, done](const std::optional<ChannelError>& error) {
      if (error) return done(error, PeerMessage());
      // A request may hold a password: neither the plaintext nor the
      // message keeps it once the handler has taken what it needs.
      std::string plaintext;
      PeerMessage message;
      try {
        plaintext = self->opener_->open(self->input_);
        message = decodeMessage(plaintext);
      } catch (const PeerError& refused) {
        wipe(plaintext);
        return done(refusal(refused), PeerMessage());
      } catch (const wire::DecodeError& bad) {
        wipe(plaintext);
        return done(
            ChannelError{Kind::kProtocol, self->peer_ + " sent a bad message: " + bad.what(), ""},
            PeerMessage());
      }
      wipe(plaintext);
      self->requestCame();
      // Outside the try: what the handler throws is its own, not the frame's.
      done(std::nullopt, message);
      wipeMessage(message);
    });
  });
}

// Must come before the handshake, since established() looks at the ticket and counts from
// admitted_. The callback given to the ticket holds the channel weakly, so it does not keep it
// alive and does nothing once it is gone.
void PeerChannel::admit(ConnectionGate::Ticket ticket) {
  ticket_ = std::move(ticket);
  ticket_.dropWith([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close();
  });
  admitted_ = std::chrono::steady_clock::now();
  setDeadline(peer::kHelloDeadline);
}

void PeerChannel::setDeadline(std::chrono::steady_clock::duration limit) {
  deadlineRunning_ = true;
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (error) return;  // cancelled
    self->timedOut_ = true;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
    self->socket_.close(ignored);
  });
}

void PeerChannel::cancelDeadline() {
  deadlineRunning_ = false;
  deadline_.cancel();
}

std::chrono::steady_clock::duration PeerChannel::timeLeft() const {
  if (!deadlineRunning_) return std::chrono::steady_clock::duration::max();
  return std::max(deadline_.expiry() - std::chrono::steady_clock::now(),
                  std::chrono::steady_clock::duration::zero());
}

void PeerChannel::watchHangUp(Done gone) { awaitHangUp(++watch_, std::move(gone)); }

void PeerChannel::awaitHangUp(std::uint64_t watch, Done gone) {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this(), watch, gone = std::move(gone)](
                                            const boost::system::error_code& error) mutable {
    // stopWatching() or a newer watch has raised watch_, so a handler still pending from the old
    // one ends here.
    if (watch != self->watch_) return;
    if (error) {
      // Closed or handed over by this side, unless the deadline did it.
      if (self->timedOut_) gone(self->failure(error));
      return;
    }
    char next;
    // MSG_PEEK leaves the byte in the socket for whoever reads next. A result of 0 is the peer's
    // orderly close; EAGAIN means there was nothing to read after all, so the wait starts again
    // under the same number.
    const ssize_t peeked =
        ::recv(self->socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
      return gone(ChannelError{Kind::kProtocol, self->peer_ + " sent more than its request", ""});
    }
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return self->awaitHangUp(watch, std::move(gone));
    }
    gone(ChannelError{Kind::kClosed, self->peer_ + " closed the connection", ""});
  });
}

void PeerChannel::close() {
  // The pending timer wait holds the channel, so cancelling it lets the channel be freed before
  // the limit. Socket errors are ignored, so closing twice is allowed.
  cancelDeadline();
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
}

int PeerChannel::releaseSocket() {
  // Without this the timer would keep the channel until it fired, and then mark a timeout for a
  // socket already handed over.
  cancelDeadline();
  return socket_.release();
}

}  // namespace lumaportd
