#include "datapath/resumable_relay.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "datapath/kernel_pair.h"
#include "datapath/link_backlog.h"
#include "datapath/non_blocking.h"
#include "datapath/relay_error.h"
#include "datapath/relay_pump.h"
#include "datapath/relay_socket.h"

namespace lumaportd {

namespace rf = relay_format;

ResumableRelay::ResumableRelay(int kernelSide, int networkSide, const RelayOptions& options,
                               Handlers handlers, ResumeLimits limits)
    : ResumableRelay(kernelSide, networkSide, SessionMemory::create(limits.replayCapacity),
                     std::move(handlers), limits) {
  launch(&options);
}

ResumableRelay::ResumableRelay(int kernelSide, std::unique_ptr<SessionMemory> memory,
                               Handlers handlers, ResumeLimits limits)
    : ResumableRelay(kernelSide, -1, std::move(memory), std::move(handlers), limits) {
  catchUpWithTheKernel(kernel_, replay_.memory().counts(), replay_.capacity());
  // The peer may have all that was appended; this side, what reached its kernel.
  sent_ = framed_ = replay_.appended();
  received_ = lastAck_ = replay_.memory().counts().delivered;
  launch(nullptr);
}

ResumableRelay::ResumableRelay(int kernelSide, int networkSide,
                               std::unique_ptr<SessionMemory> memory, Handlers handlers,
                               ResumeLimits limits)
    : limits_(limits),
      handlers_(std::move(handlers)),
      kernel_(kernelSide),
      network_(networkSide),
      replay_(std::move(memory)),
      fromNetwork_(RelayPump::kReadBytes, rf::maxFrameBytes(rf::kMaxBlockBytes)),
      toKernel_(RelayPump::deliveryChunks(replay_.capacity()), RelayPump::kChunkBytes) {}

void ResumableRelay::launch(const RelayOptions* options) {
  try {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create the relay's eventfd");
    }
    makeNonBlocking(kernel_, "kernel side");
    if (options) connect(network_, *options);
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // The destructor runs next, and finds nothing left to close.
    for (int* fd : {&kernel_, &network_, &wake_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    throw;
  }
}

ResumableRelay::~ResumableRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An end asked for runs its course, within kEndingBound: the peer hears
    // of it rather than seeing a lost connection.
    if (!endRequested_) stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : {kernel_, network_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::uint64_t ResumableRelay::detach() {
  Request request;
  request.kind = Request::kDetach;
  return call(request).result;
}

ResumableRelay::Replayed ResumableRelay::resume(int network, const RelayOptions& fresh,
                                                std::uint64_t peerReceived) {
  Request request;
  request.kind = Request::kResume;
  request.network = network;
  request.options = &fresh;
  request.peerReceived = peerReceived;
  const Request done = call(request);
  if (!done.refusal.empty()) throw RelayError(done.refusal);
  return {done.result};
}

void ResumableRelay::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endRequested_ = true;
  }
  wake();
}

ResumableRelay::Request ResumableRelay::call(const Request& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  served_.wait(lock, [this] { return request_.kind == Request::kNone; });
  request_ = request;
  if (finished_) {
    // The thread is gone: nothing else touches the state any more.
    serve();
  } else {
    wake();
    served_.wait(lock, [this] { return request_.kind == Request::kNone; });
  }
  return request_;
}

void ResumableRelay::wake() {
  const std::uint64_t one = 1;
  // Only a full counter refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
}

void ResumableRelay::serve() {
  switch (request_.kind) {
    case Request::kNone:
      return;
    case Request::kDetach:
      letGoOfNetwork();
      request_.result = received_;
      break;
    case Request::kResume:
      letGoOfNetwork();
      request_.refusal = resumeOver(request_.network, *request_.options, request_.peerReceived);
      if (!request_.refusal.empty()) ::close(request_.network);
      request_.result = sent_ - framed_;
      break;
  }
  // The result stays for the caller, who reads it under the lock.
  request_.kind = Request::kNone;
  served_.notify_all();
}

std::string ResumableRelay::resumeOver(int network, const RelayOptions& options,
                                       std::uint64_t peerReceived) {
  if (finished_ || ending_) return "the session has ended";
  const std::string received = "the peer has received " + std::to_string(peerReceived) + " bytes";
  if (peerReceived < replay_.acknowledged()) {
    return received + ", fewer than the " + std::to_string(replay_.acknowledged()) +
           " it acknowledged";
  }
  if (peerReceived > sent_) return received + ", more than the " + std::to_string(sent_) + " sent";
  try {
    connect(network, options);
  } catch (const std::system_error& error) {
    return error.what();
  }
  // What the peer received but its kernel side has not taken stays held
  // until an ack says so: the bytes sent beyond the last ack must still fit
  // in the peer's room for decoded bytes.
  framed_ = peerReceived;
  return "";
}

void ResumableRelay::connect(int network, const RelayOptions& options) {
  makeNonBlocking(network, "network socket");
  network_ = network;
  output_ = NetworkOutput::forOptions(options);
  ControlFrameListener* listener = this;
  decoder_ = std::make_unique<FrameDecoder>(receiveKey(options), listener);
  // Half a frame of the old connection means nothing now: the peer sends it again.
  fromNetwork_.consume(fromNetwork_.size());
  connected_ = true;
  networkReadable_ = true;
  networkBlocked_ = false;
  ackDue_ = true;
  lastHeard_ = lastAckSent_ = Clock::now();
}

void ResumableRelay::letGoOfNetwork() {
  if (network_ >= 0) ::close(network_);
  network_ = -1;
  connected_ = false;
  if (ending_) ending_->sendEnd = false;
}

void ResumableRelay::ackReceived(std::uint64_t received) {
  // Sent on this connection: after a resumption the peer acknowledges no
  // more than it said it had, where the replay started.
  if (received > framed_) {
    throw RelayError("the peer acknowledged " + std::to_string(received) +
                     " bytes, more than the " + std::to_string(framed_) + " sent");
  }
  if (received < replay_.acknowledged()) {
    throw RelayError("the peer acknowledged " + std::to_string(received) +
                     " bytes, fewer than the " + std::to_string(replay_.acknowledged()) +
                     " it acknowledged before");
  }
  replay_.acknowledge(received);
}

void ResumableRelay::endReceived() { peerEnded_ = true; }

void ResumableRelay::run() {
  ::pthread_setname_np(::pthread_self(), "resumable relay");
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      serve();
      if (endRequested_ && !ending_) beginEnding("stopped", true);
    }
    try {
      if (!step()) return;
      wait();
    } catch (const std::exception& error) {
      finish(error.what());
      return;
    }
  }
}

bool ResumableRelay::step() {
  for (bool progress = true; progress;) {
    progress = false;
    if (!kernelClosed_) {
      try {
        progress |= readKernel();
        progress |= writeKernel();
      } catch (const RelayError& error) {
        kernelClosed_ = true;
        if (!ending_) beginEnding(error.what(), false);
      }
    }
    if (connected_) {
      try {
        progress |= frameStream();
        progress |= sendAck();
        progress |= writeNetwork();
        progress |= readNetwork();
        progress |= decodeNetwork();
      } catch (const RelayError& error) {
        if (ending_) {
          ::shutdown(network_, SHUT_RDWR);
          connected_ = false;
          ending_->sendEnd = false;
        } else if (peerEndedMeanwhile()) {
          ::shutdown(network_, SHUT_RDWR);
          connected_ = false;
        } else {
          pause(error.what());
        }
      }
    }
    if (!ending_ && kernelClosed_) beginEnding("the kernel side closed", false);
    if (!ending_ && peerEnded_) beginEnding("the peer ended the session", true);
  }
  const Clock::time_point now = Clock::now();
  if (ending_) {
    if (!endingDone() && now < ending_->deadline) return true;
    finish(ending_->why);
    return false;
  }
  trimBuffers(now);
  // A peer held back by this side's own full buffer is not silent.
  if (fromNetwork_.room() == 0) lastHeard_ = now;
  if (connected_ && now - lastHeard_ >= limits_.silence) {
    pause("nothing arrived from the peer for " + std::to_string(limits_.silence.count()) + " ms");
  }
  return true;
}

bool ResumableRelay::peerEndedMeanwhile() {
  networkReadable_ = true;
  try {
    do {
      decodeNetwork();
    } while (!peerEnded_ && readNetwork());
  } catch (const RelayError&) {
    // The connection is broken either way: only an end frame before the break counts.
  }
  return peerEnded_;
}

void ResumableRelay::pause(const std::string& why) {
  ::shutdown(network_, SHUT_RDWR);
  connected_ = false;
  handlers_.paused(why);
}

void ResumableRelay::beginEnding(const std::string& why, bool deliverToKernel) {
  ending_ = std::make_unique<Ending>(Ending{why, connected_ && !peerEnded_,
                                            deliverToKernel && !kernelClosed_,
                                            Clock::now() + kEndingBound});
}

bool ResumableRelay::endingDone() const {
  const bool peerTold = !ending_->sendEnd || (ending_->endQueued && output_->empty());
  const bool kernelServed = !ending_->deliverToKernel || kernelClosed_ || toKernel_.empty();
  return peerTold && kernelServed;
}

void ResumableRelay::finish(const std::string& why) {
  // Shutting down, not closing: the descriptors stay valid until the owner
  // destroys the relay.
  ::shutdown(kernel_, SHUT_RDWR);
  if (network_ >= 0) ::shutdown(network_, SHUT_RDWR);
  connected_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serve();
    finished_ = true;
  }
  handlers_.ended(why);
}

bool ResumableRelay::readKernel() {
  if (ending_ || !kernelReadable_ || replay_.tailRoom() == 0) return false;
  const size_t room = replay_.tailRoom();
  const ssize_t count = readSome(kernel_, replay_.tail(), room, "the kernel side");
  if (count < 0) {
    kernelReadable_ = false;
    return false;
  }
  if (count == 0) {
    kernelClosed_ = true;
    return true;
  }
  // A read that left room found the socket empty: poll before the next one.
  if (static_cast<size_t>(count) < room) kernelReadable_ = false;
  replay_.append(static_cast<size_t>(count));
  return true;
}

bool ResumableRelay::writeKernel() {
  if (toKernel_.empty() || kernelBlocked_) return false;
  iovec pieces[RelayPump::kChunks];
  const int count = toKernel_.gather(pieces, RelayPump::kChunks);
  const size_t written = writePieces(kernel_, pieces, count, "the kernel side");
  toKernel_.consume(written);
  replay_.memory().counts().delivered = received_ - toKernel_.size();
  // A short write found the socket full: poll before the next one.
  kernelBlocked_ = !toKernel_.empty();
  return written > 0;
}

bool ResumableRelay::frameStream() {
  if (ending_ && !ending_->sendEnd) return false;
  bool progress = false;
  while (framed_ < replay_.appended()) {
    const ReplayBuffer::Slice slice = replay_.from(framed_);
    const size_t taken = output_->queueData(slice.data, std::min(slice.size, rf::kMaxBlockBytes));
    if (taken == 0) break;
    framed_ += taken;
    sent_ = std::max(sent_, framed_);
    progress = true;
  }
  if (ending_ && !ending_->endQueued && framed_ == replay_.appended()) {
    ending_->endQueued = output_->queueControl(rf::kEnd, nullptr, 0);
    progress |= ending_->endQueued;
  }
  return progress;
}

bool ResumableRelay::sendAck() {
  if (ending_) return false;
  const Clock::time_point now = Clock::now();
  // Only what the kernel side took is acknowledged: the peer holds back the
  // rest, so what it sends before its next ack always fits in toKernel_,
  // and the acks among it are read whatever the kernel side does.
  const std::uint64_t delivered = received_ - toKernel_.size();
  const bool due = ackDue_ || now - lastAckSent_ >= kAckInterval ||
                   delivered - lastAck_ >= replay_.capacity() / 4;
  if (!due) return false;
  unsigned char payload[rf::kAckPayloadBytes];
  rf::writeAckCount(delivered, payload);
  if (!output_->queueControl(rf::kAck, payload, sizeof payload)) return false;
  ackDue_ = false;
  lastAckSent_ = now;
  replay_.memory().counts().lastRan = SessionMemory::now();  // at least once a second
  lastAck_ = delivered;
  return true;
}

bool ResumableRelay::writeNetwork() {
  if (output_->empty() || networkBlocked_) return false;
  iovec pieces[NetworkOutput::kMaxPieces];
  const int count = output_->gather(pieces, NetworkOutput::kMaxPieces);
  const size_t written = writePieces(network_, pieces, count, "the network");
  output_->consume(written);
  networkBlocked_ = !output_->empty();
  if (OutputPressure* pressure = output_->pressure()) {
    pressure->wrote(written, networkBlocked_ || linkHasBacklog(network_));
  }
  return written > 0;
}

bool ResumableRelay::readNetwork() {
  if (ending_ || peerEnded_ || !networkReadable_ || fromNetwork_.room() == 0) return false;
  const size_t room = fromNetwork_.room();
  const ssize_t count = readSome(network_, fromNetwork_.tail(), room, "the network");
  if (count < 0) {
    networkReadable_ = false;
    return false;
  }
  if (count == 0) throw RelayError("the peer closed the connection");
  if (static_cast<size_t>(count) < room) networkReadable_ = false;
  fromNetwork_.fill(static_cast<size_t>(count));
  lastHeard_ = Clock::now();
  return true;
}

bool ResumableRelay::decodeNetwork() {
  if (ending_) return false;
  bool progress = false;
  while (!fromNetwork_.empty()) {
    const size_t before = toKernel_.size();
    const size_t taken = decoder_->step(fromNetwork_.data(), fromNetwork_.size(), toKernel_);
    if (taken == 0) break;
    received_ += toKernel_.size() - before;
    fromNetwork_.consume(taken);
    progress = true;
  }
  return progress;
}

void ResumableRelay::trimBuffers(Clock::time_point now) {
  if (now - lastTrim_ < kAckInterval) return;
  lastTrim_ = now;
  // Memory goes back once nothing moved for a second: a transfer would fault it in again.
  const bool idle = replay_.appended() == appendedAtTrim_ && received_ == receivedAtTrim_;
  appendedAtTrim_ = replay_.appended();
  receivedAtTrim_ = received_;
  if (!idle) return;
  replay_.trim();
  fromNetwork_.trim();
  toKernel_.trim();
  if (output_) output_->trim();
}

ResumableRelay::Clock::time_point ResumableRelay::nextDeadline() const {
  if (ending_) return ending_->deadline;
  if (!connected_) return Clock::time_point::max();
  const Clock::time_point silent = lastHeard_ + limits_.silence;
  // While the network is full, its POLLOUT wakes the relay for the next ack.
  if (networkBlocked_) return silent;
  return std::min(silent, lastAckSent_ + kAckInterval);
}

void ResumableRelay::wait() {
  const bool kernelOpen = !kernelClosed_;
  const short kernelEvents = static_cast<short>(
      (kernelOpen && !ending_ && !kernelReadable_ && replay_.tailRoom() > 0 ? POLLIN : 0) |
      (kernelOpen && kernelBlocked_ ? POLLOUT : 0));
  const short networkEvents = static_cast<short>(
      connected_ ? (!ending_ && !peerEnded_ && !networkReadable_ && fromNetwork_.room() > 0
                        ? POLLIN
                        : 0) |
                       (networkBlocked_ ? POLLOUT : 0)
                 : 0);
  int timeout = -1;
  const Clock::time_point deadline = nextDeadline();
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  // A socket nobody waits for stays out: a hung-up one would wake poll for
  // ever while there is no room to take the news.
  pollfd fds[] = {{wake_, POLLIN, 0},
                  {kernelEvents ? kernel_ : -1, kernelEvents, 0},
                  {networkEvents ? network_ : -1, networkEvents, 0}};
  while (::poll(fds, 3, timeout) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "cannot wait for the relay's sockets");
    }
  }
  if (fds[0].revents) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t ignored = ::read(wake_, &count, sizeof count);
  }
  // A hang-up or an error shows in the next read or write, with its reason.
  const short anyNews = POLLHUP | POLLERR;
  if (fds[1].revents & (POLLIN | anyNews)) kernelReadable_ = true;
  if (fds[1].revents & (POLLOUT | anyNews)) kernelBlocked_ = false;
  if (fds[2].revents & (POLLIN | anyNews)) networkReadable_ = true;
  if (fds[2].revents & (POLLOUT | anyNews)) {
    networkBlocked_ = false;
    if (OutputPressure* pressure = output_->pressure()) pressure->writable();
  }
}

}  // namespace lumaportd
