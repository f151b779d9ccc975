// The controller: request encoding with whole-frame writes, the hello
// handshake, and event delivery from the frame decoder. The handler may call
// back into the controller from any event, so every frame is taken off the
// decoder before it is delivered and no state is held across a call out.
#include "tandrel/controller.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "event_dispatch.h"
#include "wire/device_json.h"
#include "wire/frame.h"
#include "wire/protocol.h"

namespace brannic {

namespace {

// Upper limit for a single readFromDaemon call and the fixed size of readBuffer; a larger
// announced amount takes several reads.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxLoglevel = 7;  // syslog's LOG_DEBUG
constexpr const char* kDefaultSocketPath = "/run/lumaport/lumaportd.sock";

// Starts a message as an object holding just its type; callers add further members by key before
// passing it to send.
wire::Message request(const char* type) { return {{wire::key::kType, type}}; }

// The password goes along only where the caller asks for it, which localShare and remoteConnect
// do. The other device requests pass false.
wire::Message deviceRequest(const char* type, const Device& device,
                            bool withPassword) {
  wire::Message message = request(type);
  message[wire::key::kDevice] = wire::deviceToJson(device, withPassword);
  return message;
}

}  // namespace

// Hidden: only this file uses it, and its members name nlohmann types.
struct __attribute__((visibility("hidden"))) TandrelController::Impl {
  TandrelEventHandler* handler = nullptr;
  wire::FrameDecoder decoder;
  std::vector<char> readBuffer;
  // Becomes true once the whole hello frame has gone out, even when the request written behind it
  // failed.
  bool helloSent = false;
  bool helloReceived = false;
  // Part of a frame went out before a write failed: anything written after
  // it would be read as garbage, so the stream takes no more requests.
  bool broken = false;
  // The input lost its framing or spoke another protocol; repeated until
  // clearDataAvailable().
  int inputFailure = 0;

  int send(const wire::Message& message);
  int writeAll(const std::string& bytes, size_t& written);
  int deliverFrames();
  int deliver(const wire::Message& message);
  int receiveHello(const wire::Message& message);
  // Empties the decoder so that nothing behind the bad frame is delivered, and hands the error
  // back so that a caller can return it directly.
  int failInput(int error) {
    decoder.clear();
    inputFailure = error;
    return error;
  }
};

// Puts the hello in front of the first request of a connection and writes both as one run of
// bytes, so a front-end has no greeting to send itself.
int TandrelController::Impl::send(const wire::Message& message) {
  if (!handler) return ENOTCONN;
  if (broken) return EPIPE;
  std::string bytes;
  if (!helloSent) {
    wire::Message hello = request(wire::request::kHello);
    hello[wire::key::kProtocol] = wire::kProtocol;
    bytes = wire::encodeFrame(hello);
  }
  const size_t helloSize = bytes.size();
  try {
    // Encoding is finished before the first byte is written, so an oversized request leaves the
    // stream usable and the hello still due.
    bytes += wire::encodeFrame(message);
  } catch (const std::length_error&) {
    return EMSGSIZE;
  }
  size_t written = 0;
  const int result = writeAll(bytes, written);
  // With a 40-byte hello and a 30-byte request, a failure after 40 bytes leaves the stream between
  // two frames: the hello counts as sent and the next request goes out alone. A failure after 10
  // or 55 bytes cuts a frame and sets broken. Once the hello is out, helloSize is 0 and any
  // partial write breaks the stream.
  if (written >= helloSize) helloSent = true;
  if (result != 0 && written != 0 && written != helloSize) broken = true;
  return result;
}

// Repeats short writes until all bytes are taken. On failure `written` still holds the count that
// went out, which send needs to tell a cut frame from a clean stop.
int TandrelController::Impl::writeAll(const std::string& bytes,
                                      size_t& written) {
  while (written < bytes.size()) {
    const ssize_t result =
        handler->writeToDaemon(bytes.data() + written, bytes.size() - written);
    if (result > 0) {
      written += static_cast<size_t>(result);
      continue;
    }
    // A transport that takes nothing is treated as an error, since trying again could loop
    // forever.
    if (result == 0) return EIO;
    const int error = errno;
    // Only EINTR is retried. Other errors, EAGAIN included, end the request, so writeToDaemon has
    // to wait for room itself.
    if (error == EINTR) continue;
    // A failure that left errno at 0 must not look like success, hence EIO.
    return error != 0 ? error : EIO;
  }
  return 0;
}

// Drains the decoder until it holds no complete frame; a partial one stays there for the next
// feed. The message is local to each turn, so a nested call from an event cannot overwrite it.
int TandrelController::Impl::deliverFrames() {
  for (;;) {
    wire::Message message;
    switch (decoder.next(message)) {
      case wire::FrameDecoder::Status::kNeedMore:
        return 0;
      case wire::FrameDecoder::Status::kOversized:
        return failInput(EMSGSIZE);
      case wire::FrameDecoder::Status::kMalformed:
        return failInput(EBADMSG);
      case wire::FrameDecoder::Status::kMessage:
        break;
    }
    // An error stops the loop but leaves the later frames in the decoder; the next onDataAvailable
    // starts with them.
    if (const int error = deliver(message)) return error;
  }
}

int TandrelController::Impl::deliver(const wire::Message& message) {
  if (!handler) return ENOTCONN;
  // The first message of a connection is consumed as the greeting and does not reach
  // dispatchEvent.
  if (!helloReceived) return receiveHello(message);
  try {
    dispatchEvent(message, *handler);
  } catch (const wire::DecodeError&) {
    // The frame itself was intact, only its content was not, so inputFailure stays 0 and later
    // messages can still be delivered.
    return EBADMSG;
  }
  return 0;
}

int TandrelController::Impl::receiveHello(const wire::Message& message) {
  if (message.at(wire::key::kType) != wire::event::kHello) {
    // The failure is recorded before onError runs. A handler that calls clearDataAvailable from
    // there keeps its fresh state, because nothing is written to it afterwards.
    failInput(EPROTO);
    handler->onError("daemon did not greet");
    return EPROTO;
  }
  long long protocol = 0;
  try {
    protocol = wire::intMember(message, wire::key::kProtocol);
    // The value is dropped; the call is there for the DecodeError that marks the hello as
    // malformed.
    wire::stringMember(message, wire::key::kVersion);
  } catch (const wire::DecodeError&) {
    return failInput(EBADMSG);
  }
  if (protocol != wire::kProtocol) {
    failInput(EPROTO);
    handler->onError("daemon speaks protocol " + std::to_string(protocol) +
                     ", this library speaks " +
                     std::to_string(wire::kProtocol));
    return EPROTO;
  }
  helloReceived = true;
  return 0;
}

TandrelController::TandrelController() : impl_(std::make_unique<Impl>()) {}

TandrelController::~TandrelController() = default;

std::string TandrelController::getSocketPath() {
  const char* path = std::getenv("LUMAPORT_SOCKET");
  // A variable that is set but empty counts as unset.
  return path && *path ? path : kDefaultSocketPath;
}

int TandrelController::connect() {
  const std::string path = getSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as the array is refused
  // too.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps the descriptor out of programs the front-end starts. On success the caller
  // owns it and has to close it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
    // close() may change errno, so the reason for the failed connect is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Stores the bare pointer; the caller keeps ownership, and the handler must outlive its use here.
void TandrelController::setEventHandler(TandrelEventHandler* handler) {
  impl_->handler = handler;
}

int TandrelController::onDataAvailable(long available) {
  Impl& impl = *impl_;
  if (!impl.handler) return ENOTCONN;
  // Checked before reading, so a failed stream takes no more bytes from the transport.
  if (impl.inputFailure != 0) return impl.inputFailure;
  if (available == 0) return 0;
  // Frames left behind by a rejected message come first.
  if (const int error = impl.deliverFrames()) return error;
  // Unknown amount: one read. Known amount: read exactly that much.
  size_t left = available < 0 ? kReadChunk : static_cast<size_t>(available);
  // Allocates on the first call only. Later calls ask for the same size, so a nested call from an
  // event does not move the buffer.
  impl.readBuffer.resize(kReadChunk);
  while (left > 0) {
    // For 150000 announced bytes, full reads take 65536, 65536 and 18928 bytes.
    const ssize_t result = impl.handler->readFromDaemon(
        impl.readBuffer.data(), std::min(left, kReadChunk));
    if (result == 0) return ECONNRESET;
    if (result < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // Fewer bytes were waiting than announced; that is no error, and the next call carries on.
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      return error != 0 ? error : EIO;
    }
    const size_t got = std::min(static_cast<size_t>(result), left);
    impl.decoder.feed(impl.readBuffer.data(), got);
    if (const int error = impl.deliverFrames()) return error;
    // A handler that read from inside an event may have met a broken frame.
    if (available < 0 || impl.inputFailure != 0) break;
    left -= got;
  }
  return impl.inputFailure;
}

// Handler and read buffer are kept. With helloSent false, the next request carries the hello
// again.
void TandrelController::clearDataAvailable() {
  impl_->decoder.clear();
  impl_->helloSent = false;
  impl_->helloReceived = false;
  impl_->broken = false;
  impl_->inputFailure = 0;
}

int TandrelController::enumLocalDeviceTree() {
  return impl_->send(request(wire::request::kEnumLocal));
}

int TandrelController::enumSharedDevices() {
  return impl_->send(request(wire::request::kEnumShared));
}

int TandrelController::enumRemoteDevices() {
  return impl_->send(request(wire::request::kEnumRemote));
}

int TandrelController::findServers() {
  return impl_->send(request(wire::request::kFindServers));
}

int TandrelController::findServerDevices(const std::string& host) {
  wire::Message message = request(wire::request::kFindServerDevices);
  message[wire::key::kHost] = host;
  return impl_->send(message);
}

int TandrelController::localShare(const Device& device) {
  // An empty device is refused before send, so EINVAL comes first even when no handler is set.
  if (!device) return EINVAL;
  return impl_->send(deviceRequest(wire::request::kShare, device, true));
}

int TandrelController::localUnshare(const Device& device) {
  if (!device) return EINVAL;
  return impl_->send(deviceRequest(wire::request::kUnshare, device, false));
}

int TandrelController::localUnshareAll() {
  return impl_->send(request(wire::request::kUnshareAll));
}

int TandrelController::localDisconnectClient(const Device& device) {
  if (!device) return EINVAL;
  return impl_->send(
      deviceRequest(wire::request::kDisconnectClient, device, false));
}

int TandrelController::remoteAdd(const Device& device) {
  if (!device) return EINVAL;
  return impl_->send(deviceRequest(wire::request::kRemoteAdd, device, false));
}

int TandrelController::remoteDelete(const Device& device) {
  if (!device) return EINVAL;
  return impl_->send(
      deviceRequest(wire::request::kRemoteDelete, device, false));
}

int TandrelController::remoteConnect(const Device& device, bool reconnect) {
  if (!device) return EINVAL;
  wire::Message message =
      deviceRequest(wire::request::kRemoteConnect, device, true);
  message[wire::key::kFlag] = reconnect;
  return impl_->send(message);
}

int TandrelController::remoteDisconnect(const Device& device) {
  if (!device) return EINVAL;
  return impl_->send(
      deviceRequest(wire::request::kRemoteDisconnect, device, false));
}

// The 0 returned only says that the request was written; the level can only come back later, as an
// event read by onDataAvailable.
int TandrelController::getLoglevel() {
  return impl_->send(request(wire::request::kGetLoglevel));
}

int TandrelController::setLoglevel(int level) {
  if (level < 0 || level > kMaxLoglevel) return EINVAL;
  wire::Message message = request(wire::request::kSetLoglevel);
  message[wire::key::kLevel] = level;
  return impl_->send(message);
}

int TandrelController::getVersion() {
  return impl_->send(request(wire::request::kGetVersion));
}

int TandrelController::getCompressionHint() {
  return impl_->send(request(wire::request::kGetCompression));
}

int TandrelController::setCompressionHint(bool ratio) {
  wire::Message message = request(wire::request::kSetCompression);
  message[wire::key::kRatio] = ratio;
  return impl_->send(message);
}

int TandrelController::reloadDaemon() {
  return impl_->send(request(wire::request::kReload));
}

int TandrelController::stopDaemon() {
  return impl_->send(request(wire::request::kStop));
}

int TandrelController::saveDevices() {
  return impl_->send(request(wire::request::kSave));
}

}  // namespace brannic
