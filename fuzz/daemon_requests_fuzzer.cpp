// The daemon's request decoding on arbitrary frames: the dispatcher with its
// real share and remote managers and state store, on the fixture tree, with
// listeners, the stop and the front-ends made up. Only wire::DecodeError may
// come out of a request; every event must encode.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/request_dispatcher.h"
#include "devices/sysfs_device_source.h"
#include "discovery/discovery.h"
#include "work/worker_pool.h"
#include "wire/device_json.h"

namespace {

using namespace lumaportd;

struct NoListener : PortListener {};

struct NoListeners : ListenerFactory {
  std::unique_ptr<PortListener> listen(const std::string&, unsigned short, Accepted) override {
    return std::make_unique<NoListener>();
  }
};

struct NoStop : Lifecycle {
  void shutdown() override {}
  void reload() override {}
};

struct NoDiscovery : Discovery {
  void announce(unsigned short) override {}
  void withdraw() override {}
  // Ends every search at once, so that nothing waits past this input.
  void browse(FoundHandler, DoneHandler done) override { done("no search in the fuzzer"); }
};

struct Encoder : EventSink {
  void send(ClientId, const wire::Message& event) override { wire::encodeFrame(event); }
  void broadcast(const wire::Message& event) override { wire::encodeFrame(event); }
};

// A private directory under $TMPDIR (scripts/fuzz points it at its work
// directory, which it removes afterwards).
std::string stateFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaport-fuzz.XXXXXX").string();
  const char* dir = ::mkdtemp(pattern.data());
  if (dir == nullptr) std::abort();
  return std::string(dir) + "/state.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = stateFile();
  static Logger logger(nullptr);
  static SysfsDeviceSource devices(LUMAPORT_FIXTURE_SYSFS);
  static boost::asio::io_context io;
  static WorkerPool workers(io, 1, 4);
  NoListeners listeners;
  ShareManager shares(devices, listeners, workers, [](const brannic::Device&, const std::string&) {});
  RemoteManager remotes;
  StateStore store(path, logger);
  static StateWriter writer(io, path);
  NoStop lifecycle;
  NoDiscovery discovery;
  RequestDispatcher dispatcher(
      {io, devices, shares, remotes, store, writer, logger, lifecycle, discovery});
  Encoder sink;

  wire::FrameDecoder decoder;
  decoder.feed(reinterpret_cast<const char*>(data), size);
  wire::Message request;
  while (decoder.next(request) == wire::FrameDecoder::Status::kMessage) {
    try {
      dispatcher.handle(1, request, sink);
    } catch (const wire::DecodeError&) {
      // The session closes such a client; the next input starts afresh.
      break;
    }
  }
  // Hashes still being made report to this input's share manager.
  workers.finishAll();
  writer.flush();
  io.restart();
  io.poll();
  return 0;
}
