/*
 * Turns the network's byte stream back into plain bytes, one frame per step(). A header is checked
 * as soon as it is there, so a bad type or length throws before its payload arrives; the rest
 * waits until the whole frame lies in the buffer. Data frames are opened, decompressed if need be
 * and committed to the output, while control frames go to the listener. Both kinds share one
 * cipher, whose frame counter demands that each frame be opened once and in the order received.
 */
#include "datapath/frame_decoder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "datapath/relay_error.h"

namespace lumaportd {

namespace rf = relay_format;

namespace {

const char kForged[] =
    "a frame from the network failed authentication: it was altered, or the peer uses other keys";

}  // namespace

FrameDecoder::FrameDecoder(const RelayKey* key, ControlFrameListener* control)
    : control_(control) {
  if (key) cipher_.emplace(*key);
}

size_t FrameDecoder::step(unsigned char* in, size_t size, WriteQueue& out) {
  if (ended_ || size < rf::kHeaderBytes) return 0;
  const size_t length = payloadLength(in);
  if (size < rf::kHeaderBytes + length) return 0;
  if (isControl(in[0])) {
    control(in, length);
    return rf::kHeaderBytes + length;
  }
  // Room for a full block is reserved before the frame is opened: its plain size is not known yet,
  // and a frame opened now and again later would meet the wrong nonce.
  unsigned char* plain = out.reserve(rf::kMaxBlockBytes);
  if (!plain) return 0;
  out.commit(decode(in, length, plain));
  return rf::kHeaderBytes + length;
}

bool FrameDecoder::isControl(unsigned char type) const {
  return control_ && (type == rf::kAck || type == rf::kEnd);
}

size_t FrameDecoder::payloadLength(const unsigned char* header) const {
  if (header[0] > rf::kZstd && !isControl(header[0])) {
    char type[8];
    std::snprintf(type, sizeof type, "0x%02x", header[0]);
    throw RelayError(std::string("a frame from the network has the unknown type ") + type);
  }
  // Big-endian over three bytes: 00 01 10 gives 272, which in an encrypted session is 256 bytes of
  // payload and the 16-byte tag.
  const size_t length = size_t{header[1]} << 16 | size_t{header[2]} << 8 | header[3];
  const size_t tag = cipher_ ? rf::kTagBytes : 0;
  if (length > rf::kMaxBlockBytes + tag) {
    throw RelayError("a frame from the network is " + std::to_string(length) +
                     " bytes long, more than the " + std::to_string(rf::kMaxBlockBytes + tag) +
                     " allowed");
  }
  // Keeps decode() from wrapping around when it takes the tag off the length.
  if (length < tag) {
    throw RelayError("an encrypted frame from the network is " + std::to_string(length) +
                     " bytes long, shorter than its tag");
  }
  if (isControl(header[0])) {
    // readAckCount() is given no length, so the exact size is settled here.
    const size_t expected = (header[0] == rf::kAck ? rf::kAckPayloadBytes : 0) + tag;
    if (length != expected) {
      throw RelayError(std::string(header[0] == rf::kAck ? "an ack" : "an end") +
                       " frame from the network is " + std::to_string(length) +
                       " bytes long, not " + std::to_string(expected));
    }
  }
  return length;
}

void FrameDecoder::control(unsigned char* frame, size_t length) {
  unsigned char* payload = frame + rf::kHeaderBytes;
  if (cipher_) {
    if (!cipher_->open(frame, payload, length, payload)) throw RelayError(kForged);
  }
  if (frame[0] == rf::kEnd) {
    ended_ = true;
    control_->endReceived();
    return;
  }
  control_->ackReceived(rf::readAckCount(payload));
}

size_t FrameDecoder::decode(unsigned char* frame, size_t length, unsigned char* plain) {
  const auto type = static_cast<rf::FrameType>(frame[0]);
  unsigned char* payload = frame + rf::kHeaderBytes;
  // A raw block is opened straight into the output, a compressed one where
  // it lies, ready for the decompressor.
  unsigned char* opened = type == rf::kRaw ? plain : payload;
  if (cipher_) {
    if (!cipher_->open(frame, payload, length, opened)) throw RelayError(kForged);
    length -= rf::kTagBytes;
  } else if (type == rf::kRaw) {
    std::memcpy(plain, payload, length);
  }
  return type == rf::kRaw ? length : decompressor_.decompress(type, payload, length, plain);
}

}  // namespace lumaportd
