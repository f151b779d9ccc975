// The frame decoder on arbitrary bytes fed in arbitrary pieces: it never
// crashes, a failure drops the buffer, and every message it hands out
// encodes to a frame that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, so splits land everywhere.
  const size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  wire::FrameDecoder decoder;
  wire::Message message;
  for (size_t done = 0; done < length;) {
    const size_t take = length - done < piece ? length - done : piece;
    decoder.feed(bytes + done, take);
    done += take;
    for (;;) {
      const wire::FrameDecoder::Status status = decoder.next(message);
      if (status == wire::FrameDecoder::Status::kNeedMore) break;
      if (status != wire::FrameDecoder::Status::kMessage) {
        if (decoder.buffered() != 0) std::abort();
        break;
      }
      std::string frame;
      try {
        frame = wire::encodeFrame(message);
      } catch (const std::length_error&) {
        continue;  // numbers may print longer than they were written
      }
      wire::FrameDecoder again;
      again.feed(frame.data(), frame.size());
      wire::Message copy;
      if (again.next(copy) != wire::FrameDecoder::Status::kMessage || copy != message) {
        std::abort();
      }
    }
  }
  return 0;
}
