/*
 * Runs one connection as two chains of asynchronous calls on its socket. Reading goes from
 * readMore to onRead, which drains the decoder before the next read; writing takes frames from
 * output_ one at a time, each completion starting the next. The handlers hold a shared_ptr to the
 * session, so it lives until its last pending operation is done. close() only clears open_ and
 * posts the rest; read and write handlers that run later see the flag and leave.
 */
#include "control/session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "wire/device_json.h"
#include "wire/protocol.h"

namespace lumaportd {

namespace asio = boost::asio;

Session::Session(Socket socket, ClientId id, std::size_t maxQueued, Owner& owner)
    : socket_(std::move(socket)), id_(id), maxQueued_(maxQueued), owner_(owner) {}

void Session::start(const wire::Message& hello) {
  send(hello);
  readMore();
}

void Session::send(const wire::Message& event) {
  if (!open_ || hungUp_) return;
  std::string frame = wire::encodeFrame(event);
  // The frame being written counts too. With maxQueued_ 100 and 80 bytes queued, a 20-byte frame
  // still fits and a 21-byte one ends the session.
  if (queued_ + frame.size() > maxQueued_) {
    close("it reads too slowly: more than " + std::to_string(maxQueued_) +
              " bytes of events are waiting",
          true);
    return;
  }
  queued_ += frame.size();
  output_.push_back(std::move(frame));
  // Writes on one socket must not overlap, or their bytes could mix; while one runs, its handler
  // picks up the new frame.
  if (!writing_) writeNext();
}

void Session::writeNext() {
  if (output_.empty() || !open_) return;
  writing_ = true;
  // The buffer only points at the front string, which must stay in place until the handler runs;
  // push_back on a deque does not move it.
  asio::async_write(socket_, asio::buffer(output_.front()),
                    [self = shared_from_this()](const boost::system::error_code& error,
                                                std::size_t) {
                      self->writing_ = false;
                      if (!self->open_) return;
                      if (error) {
                        // A front-end may send its last requests and hang up
                        // before their answers: reading goes on to the end, so
                        // those requests are still carried out.
                        self->hungUp_ = true;
                        self->output_.clear();
                        self->queued_ = 0;
                        return;
                      }
                      self->queued_ -= self->output_.front().size();
                      self->output_.pop_front();
                      self->writeNext();
                    });
}

void Session::readMore() {
  socket_.async_read_some(asio::buffer(input_),
                          [self = shared_from_this()](const boost::system::error_code& error,
                                                      std::size_t size) {
                            if (!self->open_) return;
                            if (error == asio::error::eof) {
                              self->close("disconnected", false);
                            } else if (error) {
                              self->close("read failed: " + error.message(), false);
                            } else {
                              self->onRead(size);
                            }
                          });
}

void Session::onRead(std::size_t size) {
  // A read may end anywhere: if it brings two and a half frames, two are handled here and the half
  // waits for the next read.
  decoder_.feed(input_.data(), size);
  wire::Message message;
  // A close() made during a pass, by the owner or below, ends the loop, and frames still in the
  // decoder are dropped.
  while (open_) {
    switch (decoder_.next(message)) {
      case wire::FrameDecoder::Status::kNeedMore:
        readMore();
        return;
      case wire::FrameDecoder::Status::kOversized:
        close("it sent a frame larger than " + std::to_string(wire::kMaxBody) + " bytes", true);
        return;
      case wire::FrameDecoder::Status::kMalformed:
        close("it sent a malformed frame", true);
        return;
      case wire::FrameDecoder::Status::kMessage:
        break;
    }
    try {
      if (!greeted_) {
        if (wire::stringMember(message, wire::key::kType) != wire::request::kHello ||
            wire::intMember(message, wire::key::kProtocol) != wire::kProtocol) {
          close("its first message is not a hello for protocol " +
                    std::to_string(wire::kProtocol),
                true);
          return;
        }
        greeted_ = true;
        continue;
      }
      owner_.onRequest(*this, message);
    } catch (const wire::DecodeError& error) {
      close(std::string("it sent a malformed request: ") + error.what(), true);
    }
  }
}

void Session::close(const std::string& reason, bool fault) {
  // The first reason wins: later calls return here, so onClosed is posted once.
  if (!open_) return;
  open_ = false;
  // The owner logs before the peer can see the end of the connection; the
  // queue stays until the session is freed, as a write in flight may still
  // point into it.
  asio::post(socket_.get_executor(), [self = shared_from_this(), reason, fault] {
    self->owner_.onClosed(self->id_, reason, fault);
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

}  // namespace lumaportd
