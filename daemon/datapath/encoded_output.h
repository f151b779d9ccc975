// The network output of a session that compresses or encrypts: each frame is
// encoded from the replay buffer's bytes into a queue of its own.
#pragma once

#include <memory>

#include "datapath/compression_governor.h"
#include "datapath/frame_encoder.h"
#include "datapath/network_output.h"
#include "datapath/write_queue.h"

namespace lumaportd {

class EncodedOutput : public NetworkOutput {
 public:
  // Compresses and seals as `options` say for this side.
  explicit EncodedOutput(const RelayOptions& options);

  size_t queueData(const unsigned char* plain, size_t size) override;
  bool queueControl(relay_format::FrameType type, const unsigned char* payload,
                    size_t size) override;
  int gather(iovec* pieces, int max) const override { return queue_.gather(pieces, max); }
  void consume(size_t size) override { queue_.consume(size); }
  bool empty() const override { return queue_.empty(); }
  void trim() override { queue_.trim(); }
  OutputPressure* pressure() override { return governor_.get(); }

 private:
  std::unique_ptr<CompressionGovernor> governor_;  // none unless compressing
  FrameEncoder encoder_;
  WriteQueue queue_;
};

}  // namespace lumaportd
