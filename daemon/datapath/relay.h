// Carries one device's traffic between the kernel's end of a USB/IP
// connection and the network, compressing and/or encrypting it, on a thread
// of its own so the daemon's event loop never touches the bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "datapath/compression_governor.h"
#include "datapath/frame_decoder.h"
#include "datapath/frame_encoder.h"
#include "datapath/relay_options.h"
#include "datapath/relay_pump.h"

namespace lumaportd {

class Relay {
 public:
  // Why the relay ended. Called once, on the relay's own thread, after both
  // sockets were shut down; the owner posts it to its loop.
  using EndHandler = std::function<void(const std::string& why)>;

  // Bytes one direction holds at most, read but not yet written.
  static constexpr size_t kMaxBufferedBytes = RelayPump::kMaxBufferedBytes;

  // Takes `kernelSide`, a stream socket carrying plain USB/IP (one end of a
  // socketpair whose other end the kernel has), and `networkSide`, the peer's
  // connected TCP socket after the handshake, and owns both from now on.
  // Relays until either side closes or fails, or stop(). Throws
  // std::system_error when it cannot start (and closes both sockets then).
  Relay(int kernelSide, int networkSide, const RelayOptions& options, EndHandler onEnd);
  // Stops the relay, waits for its thread and closes both sockets.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Ends the relay soon, with the reason "stopped" unless it had ended on its
  // own. Returns at once; safe from any thread.
  void stop();

 private:
  // Closes the sockets even when the constructor fails half way.
  struct Descriptors {
    int kernel;
    int network;
    int wake = -1;
    ~Descriptors();
  };

  void run();
  std::string relayUntilEnd();
  // Waits for what the pumps (or only `closing`, once a side has closed)
  // need. False when asked to stop. After a second without news since
  // traffic last moved, gives back the memory the pumps hold no bytes in.
  bool wait(const RelayPump* closing);

  Descriptors descriptors_;
  std::unique_ptr<CompressionGovernor> governor_;  // none unless compressing
  FrameEncoder encoder_;
  FrameDecoder decoder_;
  RelayPump toNetwork_;
  RelayPump toKernel_;
  EndHandler onEnd_;
  bool trimDue_ = false;  // traffic moved since the pumps were last trimmed
  std::thread thread_;
};

}  // namespace lumaportd
