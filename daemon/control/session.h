// One front-end's connection: reads frames, checks the hello, hands requests
// on, and writes events through a bounded queue. Any fault of the peer (bad
// frame, no hello, too slow a reader) closes this session and no other.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>

#include "control/event_sink.h"
#include "wire/frame.h"

namespace lumaportd {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  class Owner {
   public:
    virtual ~Owner() = default;
    // A request after the hello. May throw wire::DecodeError, which closes
    // the session as malformed.
    virtual void onRequest(Session& session, const wire::Message& request) = 0;
    // The session ended; called once, from the event loop, never from within
    // a call on the session. `reason` is for the log.
    virtual void onClosed(ClientId client, const std::string& reason, bool fault) = 0;
  };

  Session(Socket socket, ClientId id, std::size_t maxQueued, Owner& owner);

  // Sends `hello` and starts reading.
  void start(const wire::Message& hello);
  // Queues one event; closes the session when its queue would pass the bound.
  void send(const wire::Message& event);
  // Ends the session: nothing more is read or written, queued output is
  // dropped, and the connection closes once the owner has been told.
  void close(const std::string& reason, bool fault);

  ClientId id() const { return id_; }
  // Whether the peer's hello has arrived and the session is still open.
  bool ready() const { return greeted_ && open_; }

 private:
  void readMore();
  void onRead(std::size_t size);
  void writeNext();

  Socket socket_;
  ClientId id_;
  std::size_t maxQueued_;
  Owner& owner_;
  wire::FrameDecoder decoder_;
  std::array<char, 65536> input_{};
  std::deque<std::string> output_;
  std::size_t queued_ = 0;  // bytes in output_, the frame being written included
  bool writing_ = false;
  bool hungUp_ = false;  // a write failed: events are no longer sent
  bool greeted_ = false;
  bool open_ = true;
};

}  // namespace lumaportd
