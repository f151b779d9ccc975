// The server's handling of a client's request, on arbitrary plaintexts: a
// SharingService on made-up kernel seams serves a share of the fixture tree
// over a loopback connection, and the fuzzer, as its client, completes the
// real handshake and sends the input in one sealed frame. Whatever it is,
// the loop goes on, every answer opens and is a message, and the server
// closes the connection.
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inert_seams.h"
#include "devices/sysfs_device_source.h"
#include "kernel/kernel_error.h"
#include "peer/client_handshake.h"
#include "peer/frame_opener.h"
#include "peer/frame_sealer.h"
#include "peer/host_key.h"
#include "peer/peer_protocol.h"
#include "sharing/sharing_service.h"
#include "state/service_manager.h"
#include "wire/frame.h"
#include "work/worker_pool.h"

namespace {

using namespace lumaportd;
using boost::asio::ip::tcp;

using fuzzing::NoExport;
using fuzzing::NoListeners;

struct Encoder : EventSink {
  void send(ClientId, const wire::Message& event) override { wire::encodeFrame(event); }
  void broadcast(const wire::Message& event) override { wire::encodeFrame(event); }
};

// A listening socket on 127.0.0.1, for the connections to the server.
int loopbackListener(sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  return fd;
}

// Sends `out` on `fd` and reads until `want` bytes came or the server closed,
// running the server's loop meanwhile. A server that neither answers nor
// closes within the bound is a finding.
std::string exchange(boost::asio::io_context& io, int fd, const std::string& out,
                     std::size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t sent = 0;
  std::string in;
  while (in.size() < want) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    io.restart();
    io.poll();
    if (sent < out.size()) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 1) != 1) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - in.size()), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
  }
  return in;
}

// Every frame the server sent opens and holds a message.
void checkAnswers(std::string stream, FrameOpener& opener) {
  while (!stream.empty()) {
    if (stream.size() < peer::kFrameHeaderSize) std::abort();
    const std::size_t body = opener.bodySize(stream.substr(0, peer::kFrameHeaderSize));
    if (stream.size() < peer::kFrameHeaderSize + body) std::abort();
    decodeMessage(opener.open(stream.substr(peer::kFrameHeaderSize, body)));
    stream.erase(0, peer::kFrameHeaderSize + body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static sockaddr_in address;
  static const int listener = loopbackListener(address);
  static const HostKey hostKey(HostKey::Seed{});
  static NoExport exporter;
  static Logger logger(nullptr);
  static SysfsDeviceSource devices(LUMAPORT_FIXTURE_SYSFS);
  // Not run by a service manager: it keeps no session.
  static ServiceManager keeper;
  // Everything on the loop lives for one input only.
  boost::asio::io_context io;
  WorkerPool workers(io, 1, 4);
  NoListeners listeners;
  ShareManager shares(devices, listeners, workers, [](const brannic::Device&, const std::string&) {});
  Encoder sink;
  SharingService sharing({io, shares, exporter, std::chrono::seconds(60), hostKey, workers, sink,
                          logger, [] { return false; }, [] {}, keeper});
  shares.setObserver(&sharing);
  // The first byte picks the share's options.
  brannic::Device share("", 3240, "1-1.2");
  share.setEncryption(data[0] & 1);
  share.setCompression(data[0] & 2);
  shares.share(share);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::abort();
  }
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) std::abort();
  sharing.connected("1-1.2", tcp::socket(io, tcp::v4(), server), ConnectionGate::Ticket());

  ClientHandshake handshake("server");
  const std::string hello = exchange(io, client, handshake.hello(), peer::kServerHelloSize);
  if (hello.size() != peer::kServerHelloSize) std::abort();
  ClientHandshake::Established established = handshake.finish(hello);
  FrameSealer sealer(established.keys.send);
  FrameOpener opener(established.keys.receive);
  const std::size_t length = std::min(size - 1, peer::kMaxPlaintext);
  const std::string request(reinterpret_cast<const char*>(data + 1), length);
  checkAnswers(exchange(io, client, sealer.seal(request), SIZE_MAX), opener);

  ::close(client);
  workers.finishAll();
  sharing.stop();
  io.restart();
  io.poll();
  return 0;
}
