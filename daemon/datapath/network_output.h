// The frames a resumable relay has made and not yet written to the network,
// gathered for one sendmsg. Made from the replay buffer's bytes, which stay
// where they are until the peer acknowledges them.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>

#include "datapath/output_pressure.h"
#include "datapath/relay_format.h"
#include "datapath/relay_options.h"

namespace lumaportd {

class NetworkOutput {
 public:
  // At most this many pieces are gathered for one write.
  static constexpr int kMaxPieces = 64;

  // Plain sessions send the replay buffer's bytes as they lie; the others
  // encode them first.
  static std::unique_ptr<NetworkOutput> forOptions(const RelayOptions& options);

  virtual ~NetworkOutput() = default;
  // Queues frames for a prefix of the `size` (at most kMaxBlockBytes) stream
  // bytes at `plain`; returns its length, 0 while there is no room.
  virtual size_t queueData(const unsigned char* plain, size_t size) = 0;
  // Queues a control frame; false while there is no room.
  virtual bool queueControl(relay_format::FrameType type, const unsigned char* payload,
                            size_t size) = 0;
  // The queued bytes, in order, as at most `max` pieces; returns how many.
  virtual int gather(iovec* pieces, int max) const = 0;
  // Forgets the first `size` queued bytes, once they were written.
  virtual void consume(size_t size) = 0;
  virtual bool empty() const = 0;
  // Gives back the memory that holds nothing queued; there is none by default.
  virtual void trim() {}
  // Wants to hear how writes of its bytes went; none by default.
  virtual OutputPressure* pressure() { return nullptr; }
};

}  // namespace lumaportd
