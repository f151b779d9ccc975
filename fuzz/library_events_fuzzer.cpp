// The controller library on arbitrary bytes from the daemon, after a valid
// hello: its frame decoder and event decoding, through the public API a
// front-end uses. Any outcome but a crash or a sanitizer report is fine.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tandrel/controller.h"
#include "tandrel/event_handler.h"
#include "wire/frame.h"
#include "wire/protocol.h"

namespace {

// Plays the daemon's side of the connection for one controller: reads hand out input_ from done_
// onwards, writes are swallowed, and callbacks that carry values add them up in seen_.
class Handler : public brannic::TandrelEventHandler {
 public:
  // `piece` must be at least 1: with 0 each read would return nothing and drained() would never
  // become true for a non-empty input.
  Handler(const std::string& input, size_t piece) : input_(input), piece_(piece) {}

  // Claims the full size, so the controller sees each write as complete and has no remainder to
  // send again.
  ssize_t writeToDaemon(const void*, size_t size) override { return static_cast<ssize_t>(size); }
  ssize_t readFromDaemon(void* buffer, size_t size) override {
    // The smallest of three limits: the caller's buffer, the piece size and what is left. With 12
    // bytes, pieces of 5 and a large buffer, reads give 5, 5, 2 and then 0.
    size_t take = std::min({size, piece_, input_.size() - done_});
    std::memcpy(buffer, input_.data() + done_, take);
    done_ += take;
    return static_cast<ssize_t>(take);
  }
  // True once the last byte has been handed out, whatever the controller has made of it.
  bool drained() const { return done_ == input_.size(); }

  // The events' values are read, so that a bad one would be noticed.
  void onError(const std::string& text) override { seen_ += text.size(); }
  void onMessage(const std::string& text, bool) override { seen_ += text.size(); }
  void onVersion(const std::string& version) override { seen_ += version.size(); }
  // A negative level wraps around in the unsigned sum, which is well defined.
  void onLoglevel(int level) override { seen_ += static_cast<size_t>(level); }
  void onLocalDeviceTreeEnumerated() override {}
  void onSharedDevicesEnumerated() override {}
  void onRemoteDevicesEnumerated() override {}
  void onServerFound(const std::string& host) override { seen_ += host.size(); }
  void onServerDeviceFound(brannic::Device& device) override { see(device); }
  void onServerDevicesEnumerated(const std::string& host) override { seen_ += host.size(); }
  void onLocalDeviceInfo(const std::string& devname, const brannic::DeviceInfo& info) override {
    seen_ += devname.size() + info.product.size();
  }
  void onLocalAddedRemoved(const std::string& devname, int ports, const std::string& name,
                           bool) override {
    seen_ += devname.size() + name.size() + static_cast<size_t>(ports);
  }
  void onLocalSharedUnshared(brannic::Device& device, bool) override { see(device); }
  void onLocalAcquiredReleased(brannic::Device& device, bool) override { see(device); }
  void onRemoteConnecting(brannic::Device& device) override { see(device); }
  void onRemoteConnected(brannic::Device& device) override { see(device); }
  void onRemoteReconnecting(brannic::Device& device) override { see(device); }
  void onRemoteDisconnecting(brannic::Device& device) override { see(device); }
  void onRemoteDisconnected(brannic::Device& device) override { see(device); }
  void onRemoteDeleted(brannic::Device& device) override { see(device); }
  void onCompressionHint(bool) override {}

 private:
  // Formatting the device as text makes the library read the fields that go into it.
  void see(brannic::Device& device) { seen_ += device.asString(false).size(); }

  std::string input_;
  size_t piece_;
  size_t done_ = 0;
  size_t seen_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string hello = wire::encodeFrame(
      {{wire::key::kType, wire::event::kHello}, {wire::key::kProtocol, wire::kProtocol},
       {wire::key::kVersion, "fuzz"}});
  // The piece size runs from 1 to 200, so a first byte of 250 gives 51. Small pieces split the
  // hello as well as the fuzzed bytes; a one-byte input leaves the hello alone.
  Handler handler(hello + std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                  1 + data[0] % 200);
  brannic::TandrelController controller;
  // The controller gets a bare pointer; the handler is declared first and so is destroyed after
  // it.
  controller.setEventHandler(&handler);
  // Stops when the input is used up or at the first nonzero result, whichever comes first.
  while (!handler.drained() && controller.onDataAvailable(-1) == 0) {
  }
  return 0;
}
