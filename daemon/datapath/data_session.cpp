/*
 * Builds the data path of one session between a network socket and the socket kept in
 * kernelSocket_. The plan decides its shape: a resumable relay, a plain relay, or the network
 * socket itself, with or without kernel TLS. With a relay, a socket pair is made and the relay
 * works between its other end and the network. A resumable session can lose its network through
 * detach() and get another through resume(), or be rebuilt by takeOver(); on other sessions
 * detach(), resume() and end() throw std::logic_error.
 */
#include "datapath/data_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "datapath/kernel_pair.h"
#include "datapath/kernel_tls.h"
#include "datapath/relay_error.h"
#include "datapath/socket_tuning.h"

namespace lumaportd {

namespace {

TlsKeys tlsKeys(const DirectionKeys& keys) {
  // Each length comes from the destination, so the key, salt and IV are filled completely; the
  // sources must be at least that long.
  TlsKeys tls;
  std::memcpy(tls.key.data(), keys.tlsKey.data(), tls.key.size());
  std::memcpy(tls.salt.data(), keys.tlsSalt.data(), tls.salt.size());
  std::memcpy(tls.iv.data(), keys.tlsIv.data(), tls.iv.size());
  return tls;
}

void copyKey(RelayKey& to, const Secret<32>& from) {
  std::memcpy(to.data(), from.data(), to.size());
}

const char* codecName(Compression compression) {
  switch (compression) {
    case Compression::kLz4:
      return "lz4";
    case Compression::kZstd:
      return "zstd";
    case Compression::kNone:
      break;
  }
  return "uncompressed";
}

// "relay (lz4, encrypted)" and the like.
std::string describe(const char* relay, const DataPlan& plan) {
  return std::string(relay) + " (" + codecName(plan.compression) +
         (plan.encrypt ? ", encrypted)" : ")");
}

}  // namespace

DataSession::DataSession(int network, std::chrono::seconds grace, const DataKeys& keys,
                         RelayRole role, const DataPlan& plan, ResumableRelay::Handlers handlers)
    : grace_(grace), role_(role), plan_(plan) {
  bool ownNetwork = true;  // a relay takes it over, even when it fails to start
  try {
    tuneDataSocket(network, grace);
    if (plan.resumable) {
      // This comes before ownership of the network socket passes on: if making the pair throws,
      // abandon() still has to close that socket.
      const int relaySide = makeKernelPair(true);
      ownNetwork = false;
      resumableRelay_ = std::make_unique<ResumableRelay>(
          relaySide, network, relayOptions(keys), std::move(handlers), plan.resumeLimits);
      description_ = describe("resumable relay", plan);
      return;
    }
    // Kernel TLS only encrypts, so compression needs a relay even when the plan allows kernel TLS:
    // kLz4 with encrypt and kernelTls is relayed, while kNone with the same flags is not.
    const bool relayed =
        plan.compression != Compression::kNone || (plan.encrypt && !plan.kernelTls);
    if (!relayed) {
      if (plan.encrypt) {
        std::string why;
        TlsKeys tx = tlsKeys(keys.send), rx = tlsKeys(keys.receive);
        // A failure ends the construction with the reason as its text; the session never falls
        // back to sending in plain.
        if (!enableKernelTls(network, tx, rx, why)) throw std::runtime_error(why);
        description_ = "kernel TLS";
      } else {
        description_ = "plain";
      }
      kernelSocket_ = network;
      return;
    }
    const int relaySide = makeKernelPair(false);
    ownNetwork = false;
    relay_ = std::make_unique<Relay>(relaySide, network, relayOptions(keys),
                                     std::move(handlers.ended));
    description_ = describe("relay", plan);
  } catch (...) {
    abandon(network, ownNetwork);
    throw;
  }
}

DataSession::DataSession(std::chrono::seconds grace, RelayRole role, const DataPlan& plan)
    : grace_(grace), role_(role), plan_(plan) {}

std::unique_ptr<DataSession> DataSession::takeOver(int kernelSide,
                                                   std::unique_ptr<SessionMemory> memory,
                                                   std::chrono::seconds grace, RelayRole role,
                                                   const DataPlan& plan,
                                                   ResumableRelay::Handlers handlers) {
  // No network socket is given here; resume() supplies it later.
  std::unique_ptr<DataSession> session(new DataSession(grace, role, plan));
  session->plan_.resumable = true;
  session->resumableRelay_ = std::make_unique<ResumableRelay>(
      kernelSide, std::move(memory), std::move(handlers), plan.resumeLimits);
  session->description_ = describe("resumable relay", plan);
  return session;
}

SessionMemory* DataSession::memory() {
  return resumableRelay_ ? &resumableRelay_->memory() : nullptr;
}

// The order is the kernel side, then the memory, the two things takeOver() needs to rebuild the
// session.
std::vector<int> DataSession::keptDescriptors() {
  if (!resumableRelay_) return {};
  return {resumableRelay_->kernelSide(), resumableRelay_->memory().fd()};
}

RelayOptions DataSession::relayOptions(const DataKeys& keys) const {
  RelayOptions options;
  options.compression = plan_.compression;
  options.encrypt = plan_.encrypt;
  options.role = role_;
  // Keys are named by direction, not by side: a client's receive key and the server's send key
  // both land in serverToClientKey.
  const bool server = role_ == RelayRole::kServer;
  copyKey(options.serverToClientKey, server ? keys.send.relayKey : keys.receive.relayKey);
  copyKey(options.clientToServerKey, server ? keys.receive.relayKey : keys.send.relayKey);
  return options;
}

int DataSession::makeKernelPair(bool counted) {
  const KernelPair pair = lumaportd::makeKernelPair(counted);
  kernelSocket_ = pair.kernelSide;
  return pair.relaySide;
}

void DataSession::abandon(int network, bool ownNetwork) {
  if (ownNetwork) ::close(network);
  // Without a relay both names can mean one descriptor, which must not be closed twice.
  if (kernelSocket_ >= 0 && kernelSocket_ != network) ::close(kernelSocket_);
  kernelSocket_ = -1;
}

DataSession::~DataSession() {
  // Members would otherwise outlive this body, so the relays are reset explicitly to go before the
  // socket is closed.
  relay_.reset();
  resumableRelay_.reset();
  if (kernelSocket_ >= 0) ::close(kernelSocket_);
}

void DataSession::handedOver() {
  if (kernelSocket_ >= 0) ::close(kernelSocket_);
  // Keeps the destructor from closing a number that may by then belong to another descriptor.
  kernelSocket_ = -1;
}

std::uint64_t DataSession::detach() { return resumableRelay().detach(); }

// Takes ownership of the network socket whatever happens: every failure leaves it closed, even the
// std::logic_error of a session that is not resumable.
ResumableRelay::Replayed DataSession::resume(int network, const DataKeys& fresh,
                                             std::uint64_t peerReceived) {
  try {
    ResumableRelay& relay = resumableRelay();
    tuneDataSocket(network, grace_);
    return relay.resume(network, relayOptions(fresh), peerReceived);
  } catch (const RelayError&) {
    throw;  // the relay closed `network` already
  } catch (...) {
    ::close(network);
    throw;
  }
}

void DataSession::end() { resumableRelay().end(); }

ResumableRelay& DataSession::resumableRelay() {
  if (!resumableRelay_) throw std::logic_error("the session is not resumable");
  return *resumableRelay_;
}

// Only looks for the loaded module's sysfs directory; it loads nothing.
bool kernelHasTls() { return ::access("/sys/module/tls", F_OK) == 0; }

}  // namespace lumaportd
