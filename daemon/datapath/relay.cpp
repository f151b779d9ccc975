#include "datapath/relay.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "datapath/non_blocking.h"
#include "datapath/relay_error.h"

namespace lumaportd {

Relay::Descriptors::~Descriptors() {
  for (int fd : {kernel, network, wake}) {
    if (fd >= 0) ::close(fd);
  }
}

Relay::Relay(int kernelSide, int networkSide, const RelayOptions& options, EndHandler onEnd)
    : descriptors_{kernelSide, networkSide},
      governor_(governsCompression(options) ? std::make_unique<CompressionGovernor>() : nullptr),
      encoder_(options.compression, sendKey(options), governor_.get()),
      decoder_(receiveKey(options)),
      toNetwork_(kernelSide, "the kernel side", networkSide, "the network", encoder_,
                 governor_.get()),
      toKernel_(networkSide, "the network", kernelSide, "the kernel side", decoder_),
      onEnd_(std::move(onEnd)) {
  descriptors_.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (descriptors_.wake < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the relay's eventfd");
  }
  makeNonBlocking(kernelSide, "kernel side");
  makeNonBlocking(networkSide, "network socket");
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Relay::stop() {
  const std::uint64_t one = 1;
  // Only a full counter refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] ssize_t ignored = ::write(descriptors_.wake, &one, sizeof one);
}

void Relay::run() {
  ::pthread_setname_np(::pthread_self(), "relay");
  std::string why;
  try {
    why = relayUntilEnd();
  } catch (const std::exception& error) {
    why = error.what();
  }
  // Shutting down, not closing: each peer sees the end at once, while the
  // descriptors stay valid until the owner destroys the relay.
  ::shutdown(descriptors_.kernel, SHUT_RDWR);
  ::shutdown(descriptors_.network, SHUT_RDWR);
  onEnd_(why);
}

std::string Relay::relayUntilEnd() {
  // Once a side closed (or sent frames that do not decode), only what it sent
  // before is still carried, to the other side; the direction towards it has
  // nobody left to read.
  RelayPump* closing = nullptr;
  for (;;) {
    if (!closing) {
      toNetwork_.run();
      if (toNetwork_.inputEnded()) closing = &toNetwork_;
    }
    if (!closing) {
      toKernel_.run();
      if (toKernel_.inputEnded()) closing = &toKernel_;
    }
    if (closing) {
      closing->run();
      if (closing->drained()) {
        if (!closing->refusal().empty()) return closing->refusal();
        return closing == &toNetwork_ ? "the kernel side closed" : "the peer closed the connection";
      }
      if (closing->stranded()) return "the peer closed the connection in the middle of a frame";
    }
    if (!wait(closing)) return "stopped";
  }
}

bool Relay::wait(const RelayPump* closing) {
  const bool carryToNetwork = !closing || closing == &toNetwork_;
  const bool carryToKernel = !closing || closing == &toKernel_;
  const short kernelEvents =
      static_cast<short>((carryToNetwork && toNetwork_.waitsForInput() ? POLLIN : 0) |
                         (carryToKernel && toKernel_.waitsForOutput() ? POLLOUT : 0));
  const short networkEvents =
      static_cast<short>((carryToKernel && toKernel_.waitsForInput() ? POLLIN : 0) |
                         (carryToNetwork && toNetwork_.waitsForOutput() ? POLLOUT : 0));
  // A socket nobody waits for stays out: a hung-up one would wake poll for
  // ever while its pump has no room to take the news.
  pollfd fds[] = {{descriptors_.wake, POLLIN, 0},
                  {kernelEvents ? descriptors_.kernel : -1, kernelEvents, 0},
                  {networkEvents ? descriptors_.network : -1, networkEvents, 0}};
  const int trimAfterMs = 1000;
  int ready;
  while ((ready = ::poll(fds, 3, trimDue_ ? trimAfterMs : -1)) < 0) {
    if (errno != EINTR) {
      throw RelayError(std::string("cannot wait for the relay's sockets: ") + std::strerror(errno));
    }
  }
  if (ready == 0) {
    toNetwork_.trim();
    toKernel_.trim();
    trimDue_ = false;
    return true;
  }
  trimDue_ = true;
  if (fds[0].revents) return false;
  // A hang-up or an error shows in the next read or write, with its reason.
  const short anyNews = POLLHUP | POLLERR;
  if (fds[1].revents & (POLLIN | anyNews)) toNetwork_.inputReady();
  if (fds[1].revents & (POLLOUT | anyNews)) toKernel_.outputReady();
  if (fds[2].revents & (POLLIN | anyNews)) toKernel_.inputReady();
  if (fds[2].revents & (POLLOUT | anyNews)) toNetwork_.outputReady();
  return true;
}

}  // namespace lumaportd
