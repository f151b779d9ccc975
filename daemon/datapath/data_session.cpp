#include "datapath/data_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "datapath/kernel_tls.h"
#include "datapath/socket_tuning.h"

namespace lumaportd {

namespace {

TlsKeys tlsKeys(const DirectionKeys& keys) {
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

}  // namespace

DataSession::DataSession(int network, std::chrono::seconds grace, const DataKeys& keys,
                         RelayRole role, const DataPlan& plan, Relay::EndHandler onEnd) {
  bool ownNetwork = true;  // the relay takes it over, even when it fails to start
  try {
    tuneDataSocket(network, grace);
    const bool relayed =
        plan.compression != Compression::kNone || (plan.encrypt && !plan.kernelTls);
    if (!relayed) {
      if (plan.encrypt) {
        std::string why;
        TlsKeys tx = tlsKeys(keys.send), rx = tlsKeys(keys.receive);
        if (!enableKernelTls(network, tx, rx, why)) throw std::runtime_error(why);
        description_ = "kernel TLS";
      } else {
        description_ = "plain";
      }
      kernelSocket_ = network;
      return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot make a socketpair");
    }
    RelayOptions options;
    options.compression = plan.compression;
    options.encrypt = plan.encrypt;
    options.role = role;
    const bool server = role == RelayRole::kServer;
    copyKey(options.serverToClientKey, server ? keys.send.relayKey : keys.receive.relayKey);
    copyKey(options.clientToServerKey, server ? keys.receive.relayKey : keys.send.relayKey);
    kernelSocket_ = pair[1];
    ownNetwork = false;
    relay_ = std::make_unique<Relay>(pair[0], network, options, std::move(onEnd));
    description_ = std::string("relay (") + codecName(plan.compression) +
                   (plan.encrypt ? ", encrypted)" : ")");
  } catch (...) {
    if (ownNetwork) ::close(network);
    if (kernelSocket_ >= 0 && kernelSocket_ != network) ::close(kernelSocket_);
    kernelSocket_ = -1;
    throw;
  }
}

DataSession::~DataSession() {
  relay_.reset();
  if (kernelSocket_ >= 0) ::close(kernelSocket_);
}

void DataSession::handedOver() {
  if (kernelSocket_ >= 0) ::close(kernelSocket_);
  kernelSocket_ = -1;
}

bool kernelHasTls() { return ::access("/sys/module/tls", F_OK) == 0; }

}  // namespace lumaportd
