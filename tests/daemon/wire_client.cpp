/*
 * Connects to the daemon's unix socket and trades framed messages with it in blocking calls,
 * throwing runtime_error on trouble. The constructor already takes the daemon's hello, so next()
 * gives what follows it. next() draws messages from decoder_ and has readMore() feed it when it
 * runs short; exchange() and closedByDaemon() loop over next().
 */
#include "wire_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "wire/protocol.h"

namespace lumaportd::test {

namespace {
// Bounds each wait for more bytes, not a whole message or exchange.
constexpr int kHangMillis = 30000;
}

WireClient::WireClient(const std::string& socketPath) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies one byte less than the field holds, so the last byte stays zero and ends the string.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to " + socketPath);
  }
  daemonHello_ = next();
}

WireClient::~WireClient() { ::close(fd_); }

void WireClient::sendHello() {
  send({{wire::key::kType, wire::request::kHello}, {wire::key::kProtocol, wire::kProtocol}});
}

void WireClient::send(const wire::Message& request) { sendRaw(wire::encodeFrame(request)); }

void WireClient::sendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("cannot write to the daemon");
    done += static_cast<size_t>(n);
  }
}

bool WireClient::readMore() {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, kHangMillis) <= 0) throw std::runtime_error("the daemon does not answer");
  char buffer[65536];
  ssize_t n = ::read(fd_, buffer, sizeof buffer);
  // End of stream and a read error both count as the connection being closed.
  if (n <= 0) return false;
  decoder_.feed(buffer, static_cast<size_t>(n));
  return true;
}

wire::Message WireClient::next() {
  wire::Message message;
  for (;;) {
    switch (decoder_.next(message)) {
      case wire::FrameDecoder::Status::kMessage:
        return message;
      case wire::FrameDecoder::Status::kNeedMore:
        if (!readMore()) throw std::runtime_error("the daemon closed the connection");
        break;
      default:
        throw std::runtime_error("the daemon sent a bad frame");
    }
  }
}

std::vector<wire::Message> WireClient::exchange(const std::vector<wire::Message>& requests) {
  for (const wire::Message& request : requests) send(request);
  // Marks the end of the answers. If `requests` itself holds a get_version, its answer ends the
  // exchange early.
  send(message(wire::request::kGetVersion));
  std::vector<wire::Message> events;
  for (;;) {
    wire::Message event = next();
    if (event.at(wire::key::kType) == wire::event::kVersion) return events;
    events.push_back(event);
  }
}

bool WireClient::closedByDaemon() {
  try {
    for (;;) next();
  } catch (const std::runtime_error& error) {
    // Must match the text thrown by next(); a timeout or a bad frame gives false.
    return std::string(error.what()) == "the daemon closed the connection";
  }
}

wire::Message message(const char* type) { return {{wire::key::kType, type}}; }

}  // namespace lumaportd::test
