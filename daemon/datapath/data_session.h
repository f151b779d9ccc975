// How one device's traffic crosses the network after the handshake, chosen
// per session, fastest first: the TCP socket itself goes to the kernel
// (plain, or under the kernel's TLS); only compression, or encryption where
// the kernel has no TLS, puts a relay between a socketpair and the network.
// A resumable session always has a relay, one that can carry on over a new
// connection: the kernel cannot give back a socket it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datapath/relay.h"
#include "datapath/relay_options.h"
#include "datapath/resumable_relay.h"
#include "peer/data_keys.h"

namespace lumaportd {

struct DataPlan {
  bool encrypt = false;
  Compression compression = Compression::kNone;
  bool kernelTls = false;  // both sides have the kernel's TLS: encrypt there
  // The session survives its connection (a ResumableRelay, whatever the rest
  // of the plan), with these limits.
  bool resumable = false;
  ResumeLimits resumeLimits{};
};

class DataSession {
 public:
  // Takes the connected TCP socket `network` (tuned here for a data path
  // that survives `grace` without hearing from the peer). `role` is this
  // side's. `handlers` hear of the end and, for a resumable `plan`, of
  // pauses, on the relay's thread (a session the kernel carries alone has
  // none to report). Throws std::system_error, or std::runtime_error when
  // the kernel's TLS cannot be switched on.
  DataSession(int network, std::chrono::seconds grace, const DataKeys& keys, RelayRole role,
              const DataPlan& plan, ResumableRelay::Handlers handlers);
  // Takes over a resumable session that an earlier process left: the
  // kernel's side of its relay and the relay's `memory`. It starts paused,
  // waiting for resume(). Throws std::system_error.
  static std::unique_ptr<DataSession> takeOver(int kernelSide,
                                               std::unique_ptr<SessionMemory> memory,
                                               std::chrono::seconds grace, RelayRole role,
                                               const DataPlan& plan,
                                               ResumableRelay::Handlers handlers);
  // Stops the relay, if any, and closes what this side still holds.
  ~DataSession();
  DataSession(const DataSession&) = delete;
  DataSession& operator=(const DataSession&) = delete;

  // The socket to hand to the kernel (usbip-host or vhci-hcd).
  int kernelSocket() const { return kernelSocket_; }
  // The kernel holds its own reference now: this side's copy is closed.
  void handedOver();
  // "plain", "kernel TLS", "relay (lz4, encrypted)", "resumable relay
  // (uncompressed)" ..., for the log.
  const std::string& description() const { return description_; }

  bool resumable() const { return resumableRelay_ != nullptr; }
  // Whether the session can outlive this process: the kernel carries it
  // alone, or a resumable relay keeps its state in its memory.
  bool keepable() const { return relay_ == nullptr; }
  // A resumable session's memory and the descriptors that keep it (the
  // relay's kernel side, the memory); nullptr and none otherwise.
  SessionMemory* memory();
  std::vector<int> keptDescriptors();
  // A resumable session's relay, as ResumableRelay::detach(), resume() and
  // end() describe; resume() tunes `network` and takes the `fresh` keys of
  // the new connection. Each throws std::logic_error when the session is not
  // resumable (and resume() closes `network` then).
  std::uint64_t detach();
  ResumableRelay::Replayed resume(int network, const DataKeys& fresh, std::uint64_t peerReceived);
  void end();
  const DataPlan& plan() const { return plan_; }

 private:
  DataSession(std::chrono::seconds grace, RelayRole role, const DataPlan& plan);
  RelayOptions relayOptions(const DataKeys& keys) const;
  // Makes the pair of sockets between the kernel and a relay (`counted`, for
  // a session that may outlive the process: see makeKernelPair()); keeps the
  // kernel's end and returns the relay's.
  int makeKernelPair(bool counted);
  // Closes what a constructor that failed still holds.
  void abandon(int network, bool ownNetwork);
  ResumableRelay& resumableRelay();

  std::chrono::seconds grace_;
  RelayRole role_;
  DataPlan plan_;
  int kernelSocket_ = -1;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<ResumableRelay> resumableRelay_;
  std::string description_;
};

// Whether this kernel has its TLS (the tls module loaded or built in).
bool kernelHasTls();

}  // namespace lumaportd
