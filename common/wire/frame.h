// Frames on the daemon socket: encoding one message, and a decoder that keeps
// partial input between reads and hands out whole messages one by one.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace wire {

using Message = nlohmann::json;

// The frame bytes for one message (header and body), for a JSON object.
// Bytes of a string that are not UTF-8 are sent as U+FFFD. Throws
// std::length_error when the body would exceed kMaxBody.
std::string encodeFrame(const Message& message);

class FrameDecoder {
 public:
  enum class Status {
    kMessage,    // `message` holds the next message
    kNeedMore,   // no whole frame buffered yet
    kOversized,  // a header announced more than kMaxBody bytes
    kMalformed,  // empty body, invalid JSON, or not an object with a string "type"
  };

  void feed(const char* data, size_t size);
  // Takes the next whole frame off the buffer. After kOversized or kMalformed
  // the stream cannot be resynchronised: the buffer is dropped.
  Status next(Message& message);
  void clear();
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // bytes at the front already handed out
};

}  // namespace wire
