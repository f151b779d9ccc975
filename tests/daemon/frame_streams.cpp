/*
 * Feeds a whole string through an encoder or decoder by way of a queue with room for two frames. A
 * step that takes no input is the sign to empty the queue and try again, so long inputs pass
 * through the full-queue path as well. Both functions own their copy of the input.
 */
#include "frame_streams.h"

namespace lumaportd::test {

namespace {

namespace rf = relay_format;

unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string take(WriteQueue& queue) {
  iovec pieces[8];
  const int count = queue.gather(pieces, 8);
  std::string taken;
  for (int i = 0; i < count; ++i) {
    taken.append(static_cast<char*>(pieces[i].iov_base), pieces[i].iov_len);
  }
  queue.consume(taken.size());
  return taken;
}

// Room for two frames: the transforms must also cope with a full queue.
WriteQueue smallQueue() { return WriteQueue(2, rf::maxFrameBytes(rf::kMaxBlockBytes)); }

}  // namespace

std::string encodeFrames(FrameEncoder& encoder, std::string plain) {
  WriteQueue queue = smallQueue();
  std::string frames;
  size_t done = 0;
  while (done < plain.size()) {
    const size_t taken = encoder.step(bytes(plain) + done, plain.size() - done, queue);
    // The loop condition rules out an empty input, so zero taken is read as a full queue.
    if (taken == 0) frames += take(queue);
    done += taken;
  }
  return frames + take(queue);
}

std::string decodeFrames(FrameDecoder& decoder, std::string frames, size_t* used) {
  WriteQueue queue = smallQueue();
  std::string plain;
  size_t done = 0;
  for (;;) {
    const size_t taken = decoder.step(bytes(frames) + done, frames.size() - done, queue);
    // Nothing taken and nothing queued means the remaining bytes hold no whole frame; with output
    // queued, the step gets another try after draining.
    if (taken == 0 && queue.empty()) break;
    if (taken == 0) plain += take(queue);
    done += taken;
  }
  if (used) *used = done;
  return plain;
}

std::string frameHeader(unsigned type, size_t length) {
  // The length is big-endian in 24 bits: 70000 (0x011170) gives the bytes 01 11 70.
  return {static_cast<char>(type), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

const RelayMode kEveryRelayMode[6] = {{Compression::kNone, false}, {Compression::kNone, true},
                                      {Compression::kLz4, false},  {Compression::kLz4, true},
                                      {Compression::kZstd, false}, {Compression::kZstd, true}};

std::string relayModeName(const testing::TestParamInfo<RelayMode>& info) {
  const char* const names[] = {"None", "Lz4", "Zstd"};
  return std::string(names[static_cast<int>(info.param.compression)]) +
         (info.param.encrypt ? "Sealed" : "Open");
}

}  // namespace lumaportd::test
