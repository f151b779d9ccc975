#include "datapath/relay_pump.h"

#include <string>

#include "datapath/link_backlog.h"
#include "datapath/relay_error.h"
#include "datapath/relay_socket.h"

namespace lumaportd {

namespace rf = relay_format;

RelayPump::RelayPump(int from, const char* fromName, int to, const char* toName,
                     ByteTransform& transform, OutputPressure* pressure)
    : from_(from),
      to_(to),
      fromName_(fromName),
      toName_(toName),
      transform_(transform),
      pressure_(pressure),
      in_(kReadBytes, rf::maxFrameBytes(rf::kMaxBlockBytes)),
      out_(kChunks, kChunkBytes) {}

void RelayPump::run() {
  // Each step can make room for another: writing frees the queue for the
  // transform, which frees the buffer for reading.
  for (;;) {
    bool progress = read();
    progress |= transform();
    progress |= write();
    if (!progress) return;
  }
}

void RelayPump::outputReady() {
  outputBlocked_ = false;
  if (pressure_) pressure_->writable();
}

bool RelayPump::read() {
  if (ended_ || !inputReady_ || in_.room() == 0) return false;
  const ssize_t count = readSome(from_, in_.tail(), in_.room(), fromName_);
  if (count < 0) {
    inputReady_ = false;
    return false;
  }
  if (count == 0) {
    ended_ = true;
    return true;
  }
  // A read that left room found the socket empty: poll before the next one.
  if (static_cast<size_t>(count) < in_.room()) inputReady_ = false;
  in_.fill(static_cast<size_t>(count));
  return true;
}

bool RelayPump::transform() {
  bool progress = false;
  while (!in_.empty()) {
    size_t taken;
    try {
      taken = transform_.step(in_.data(), in_.size(), out_);
    } catch (const RelayError& error) {
      // Like a close: what decoded before the bad frame is still delivered.
      refusal_ = error.what();
      ended_ = true;
      in_.consume(in_.size());
      return true;
    }
    if (taken == 0) break;
    in_.consume(taken);
    progress = true;
  }
  return progress;
}

bool RelayPump::write() {
  if (out_.empty() || outputBlocked_) return false;
  iovec pieces[kChunks];
  const size_t count = writePieces(to_, pieces, out_.gather(pieces, kChunks), toName_);
  if (count == 0) {
    outputBlocked_ = true;
    if (pressure_) pressure_->wrote(0, true);
    return false;
  }
  out_.consume(count);
  // A short write found the socket full: poll before the next one.
  if (!out_.empty()) outputBlocked_ = true;
  if (pressure_) {
    pressure_->wrote(count, outputBlocked_ || linkHasBacklog(to_));
  }
  return true;
}

}  // namespace lumaportd
