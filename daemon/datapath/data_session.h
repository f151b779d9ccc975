// How one device's traffic crosses the network after the handshake, chosen
// per session, fastest first: the TCP socket itself goes to the kernel
// (plain, or under the kernel's TLS); only compression, or encryption where
// the kernel has no TLS, puts a relay between a socketpair and the network.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "datapath/relay.h"
#include "datapath/relay_options.h"
#include "peer/data_keys.h"

namespace lumaportd {

struct DataPlan {
  bool encrypt = false;
  Compression compression = Compression::kNone;
  bool kernelTls = false;  // both sides have the kernel's TLS: encrypt there
};

class DataSession {
 public:
  // Takes the connected TCP socket `network` (tuned here for a data path
  // that survives `grace` without hearing from the peer). `role` is this
  // side's. Throws std::system_error, or std::runtime_error when the
  // kernel's TLS cannot be switched on.
  DataSession(int network, std::chrono::seconds grace, const DataKeys& keys, RelayRole role,
              const DataPlan& plan, Relay::EndHandler onEnd);
  // Stops the relay, if any, and closes what this side still holds.
  ~DataSession();
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

  // The socket to hand to the kernel (usbip-host or vhci-hcd).
  int kernelSocket() const { return kernelSocket_; }
  // The kernel holds its own reference now: this side's copy is closed.
  void handedOver();
  // "plain", "kernel TLS", "relay (lz4, encrypted)" ..., for the log.
  const std::string& description() const { return description_; }

 private:
  int kernelSocket_ = -1;
  std::unique_ptr<Relay> relay_;
  std::string description_;
};

// Whether this kernel has its TLS (the tls module loaded or built in).
bool kernelHasTls();

}  // namespace lumaportd
