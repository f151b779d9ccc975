// The relay's frame decoder on arbitrary bytes, plain or sealed, in a
// resumable session (ack and end frames) or not: it takes whole frames only
// and refuses anything else with RelayError; and the frames the encoder makes
// of the same bytes, in every mode, decode to them again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datapath/frame_decoder.h"
#include "datapath/frame_encoder.h"
#include "datapath/relay_error.h"
#include "datapath/relay_format.h"
#include "datapath/relay_options.h"

namespace {

using namespace lumaportd;
namespace rf = relay_format;

// Runs `transform` over `input` as a relay does, its output queue emptied
// whenever it fills; stops at the end or where a frame is incomplete.
std::string run(ByteTransform& transform, std::string input) {
  WriteQueue queue(2, rf::maxFrameBytes(rf::kMaxBlockBytes));
  std::string output;
  auto drain = [&] {
    iovec pieces[8];
    const int count = queue.gather(pieces, 8);
    std::size_t taken = 0;
    for (int i = 0; i < count; ++i) {
      output.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
      taken += pieces[i].iov_len;
    }
    queue.consume(taken);
  };
  std::size_t done = 0;
  for (;;) {
    // Nothing left is no input: an encoder would make an empty frame of it.
    const std::size_t taken =
        done == input.size()
            ? 0
            : transform.step(reinterpret_cast<unsigned char*>(input.data()) + done,
                             input.size() - done, queue);
    if (taken > input.size() - done) std::abort();
    if (taken == 0 && queue.empty()) break;
    if (taken == 0) drain();
    done += taken;
  }
  return output;
}

// A resumable session's control frames: an end frame is the last one taken.
class ControlChecker : public ControlFrameListener {
 public:
  void ackReceived(std::uint64_t) override {
    if (ended_) std::abort();
  }
  void endReceived() override {
    if (ended_) std::abort();
    ended_ = true;
  }

 private:
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks sealing, compression and a resumable session.
  const bool sealed = data[0] & 1;
  const bool resumable = data[0] & 0x80;
  const auto compression = static_cast<Compression>((data[0] >> 1) % 3);
  RelayKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  ControlChecker checker;
  FrameDecoder decoder(sealed ? &key : nullptr, resumable ? &checker : nullptr);
  try {
    run(decoder, input);
  } catch (const RelayError&) {
  }

  FrameEncoder encoder(compression, sealed ? &key : nullptr);
  FrameDecoder again(sealed ? &key : nullptr);
  if (run(again, run(encoder, input)) != input) std::abort();
  return 0;
}
