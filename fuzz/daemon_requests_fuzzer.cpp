// The daemon's request decoding on arbitrary frames: the dispatcher with its
// real share and remote managers and state store, on the fixture tree, with
// listeners, the stop and the front-ends made up. Only wire::DecodeError may
// come out of a request; every event must encode.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inert_seams.h"
#include "control/request_dispatcher.h"
#include "devices/sysfs_device_source.h"
#include "discovery/discovery.h"
#include "kernel/kernel_error.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "remote/remote_service.h"
#include "rules/share_pilot.h"
#include "sharing/sharing_service.h"
#include "state/service_manager.h"
#include "work/worker_pool.h"
#include "wire/device_json.h"

namespace {

using namespace lumaportd;

using fuzzing::NoExport;
using fuzzing::NoListeners;

struct NoImport : UsbImport {
  int freePort(std::uint32_t, std::uint32_t, int) override {
    throw KernelError("no kernel in the fuzzer");
  }
  void attach(int, int, std::uint32_t, std::uint32_t, int) override {
    throw KernelError("no kernel in the fuzzer");
  }
  bool attached(int) override { return false; }
  void detach(int) override {}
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
  WatchId watch(FoundHandler) override { return 1; }
  void unwatch(WatchId) override {}
};

struct Encoder : EventSink {
  void send(ClientId, const wire::Message& event) override { wire::encodeFrame(event); }
  void broadcast(const wire::Message& event) override { wire::encodeFrame(event); }
};

// A private directory under $TMPDIR (scripts/fuzz points it at its work
// directory, which it removes afterwards).
std::string stateDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaport-fuzz.XXXXXX").string();
  const char* dir = ::mkdtemp(pattern.data());
  if (dir == nullptr) std::abort();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string directory = stateDirectory();
  static const std::string path = directory + "/state.json";
  static const HostKey hostKey = HostKey::loadOrCreate(directory + "/host_key");
  static KnownServers known(directory + "/known_servers");
  static NoExport exporter;
  static NoImport importer;
  static Logger logger(nullptr);
  static SysfsDeviceSource devices(LUMAPORT_FIXTURE_SYSFS);
  // Not run by a service manager: it keeps no session.
  static ServiceManager keeper;
  // Everything that runs on the loop lives for one input only, so that no
  // handler an input left pending runs into the next input's objects.
  boost::asio::io_context io;
  WorkerPool workers(io, 1, 4);
  NoListeners listeners;
  ShareManager shares(devices, listeners, workers, [](const brannic::Device&, const std::string&) {});
  RemoteManager remotes;
  StateStore store(path, logger);
  StateWriter writer(io, path);
  NoStop lifecycle;
  NoDiscovery discovery;
  Encoder sink;
  SharingService sharing({io, shares, exporter, std::chrono::seconds(60), hostKey, workers, sink,
                          logger, [] { return false; }, [] {}, keeper});
  static const VhciDisks noDisks(directory);
  RemoteService remote({io, remotes, importer, noDisks, std::chrono::seconds(60), known, hostKey,
                        listeners, sink, logger, [] {}, keeper});
  // No rules: a folder that does not exist.
  SharePilot pilot({devices, shares, sink, logger, directory + "/rules", ::geteuid()});
  RequestDispatcher dispatcher({io, devices, shares, remotes, store, writer, logger, lifecycle,
                                discovery, sharing, remote, pilot});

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
  // Hashes still being made report to this input's share manager, and what
  // the services started (a dial, a lookup) ends with them, within this input.
  workers.finishAll();
  writer.flush();
  remote.stop();
  sharing.stop();
  io.restart();
  io.poll();
  return 0;
}
