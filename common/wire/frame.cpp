// Frame encoding and the incremental decoder. Input is untrusted: every
// failure is a status, never an exception or a read past the buffer.
#include "wire/frame.h"

#include <stdexcept>

#include "wire/protocol.h"

namespace wire {

std::string encodeFrame(const Message& message) {
  // Invalid UTF-8 in a string (a nick typed in another encoding, a product
  // name read from a device) becomes U+FFFD instead of failing the message.
  const std::string body =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (body.size() > kMaxBody) throw std::length_error("frame body too large");
  std::string frame(kHeaderSize, '\0');
  const size_t size = body.size();
  for (size_t i = 0; i < kHeaderSize; ++i)
    frame[i] = static_cast<char>((size >> (8 * (kHeaderSize - 1 - i))) & 0xFF);
  return frame + body;
}

void FrameDecoder::feed(const char* data, size_t size) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

FrameDecoder::Status FrameDecoder::next(Message& message) {
  if (buffered() < kHeaderSize) return Status::kNeedMore;
  size_t size = 0;
  for (size_t i = 0; i < kHeaderSize; ++i)
    size = (size << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  if (size > kMaxBody) {
    clear();
    return Status::kOversized;
  }
  if (size == 0) {
    clear();
    return Status::kMalformed;
  }
  if (buffered() < kHeaderSize + size) return Status::kNeedMore;
  const char* body = buffer_.data() + start_ + kHeaderSize;
  Message parsed = Message::parse(body, body + size, nullptr, false);
  start_ += kHeaderSize + size;
  if (start_ == buffer_.size()) clear();
  if (!parsed.is_object() || !parsed.contains(key::kType) ||
      !parsed.at(key::kType).is_string()) {
    clear();
    return Status::kMalformed;
  }
  message = std::move(parsed);
  return Status::kMessage;
}

void FrameDecoder::clear() {
  buffer_.clear();
  start_ = 0;
}

}  // namespace wire
