// Events per second through the controller library: asks the daemon at
// LUMAPORT_SOCKET for the local device tree ROUNDS times, one after the
// other as a front-end would (the daemon drops a client that lets more than
// 4 MiB of events wait), and counts the events the library delivers.
// Prints "<events> <seconds>".
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tandrel/controller.h"
#include "tandrel/event_handler.h"

namespace {

// Serves the controller as both its transport and its event sink: bytes to and from the daemon
// pass through the descriptor given at construction, which this class does not close. Each on...
// callback adds one to events, errors and log messages included, so the total is of callbacks, not
// devices.
class Counter : public brannic::TandrelEventHandler {
 public:
  explicit Counter(int fd) : fd_(fd) {}
  ssize_t writeToDaemon(const void* data, size_t size) override { return ::write(fd_, data, size); }
  ssize_t readFromDaemon(void* buffer, size_t size) override { return ::read(fd_, buffer, size); }
  void onError(const std::string&) override { ++events; }
  void onMessage(const std::string&, bool) override { ++events; }
  void onVersion(const std::string&) override { ++events; }
  void onLoglevel(int) override { ++events; }
  // Marks the end of one answer. It counts as an event too, so ten rounds add ten of these to the
  // total.
  void onLocalDeviceTreeEnumerated() override {
    ++events;
    ++rounds;
  }
  void onSharedDevicesEnumerated() override { ++events; }
  void onRemoteDevicesEnumerated() override { ++events; }
  void onServerFound(const std::string&) override { ++events; }
  void onServerDeviceFound(brannic::Device&) override { ++events; }
  void onServerDevicesEnumerated(const std::string&) override { ++events; }
  void onLocalDeviceInfo(const std::string&, const brannic::DeviceInfo&) override { ++events; }
  void onLocalAddedRemoved(const std::string&, int, const std::string&, bool) override {
    ++events;
  }
  void onLocalSharedUnshared(brannic::Device&, bool) override { ++events; }
  void onLocalAcquiredReleased(brannic::Device&, bool) override { ++events; }
  void onRemoteConnecting(brannic::Device&) override { ++events; }
  void onRemoteConnected(brannic::Device&) override { ++events; }
  void onRemoteReconnecting(brannic::Device&) override { ++events; }
  void onRemoteDisconnecting(brannic::Device&) override { ++events; }
  void onRemoteDisconnected(brannic::Device&) override { ++events; }
  void onRemoteDeleted(brannic::Device&) override { ++events; }
  void onCompressionHint(bool) override { ++events; }

  long events = 0;
  int rounds = 0;

 private:
  int fd_;
};

}  // namespace

int main(int argc, char* argv[]) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 10;
  const int fd = brannic::TandrelController::connect();
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  brannic::TandrelController controller;
  Counter counter(fd);
  // The controller is not handed fd itself; it reaches the socket through this handler, so the
  // handler is set before the first request.
  controller.setEventHandler(&counter);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 1; round <= wanted; ++round) {
    if (controller.enumLocalDeviceTree() != 0) return 1;
    // One wakeup may bring only part of a tree, so keep reading until this round's end event: in
    // round 3, until rounds reaches 3.
    while (counter.rounds < round) {
      pollfd ready{fd, POLLIN, 0};
      // The 10 second limit applies to each wait, not to the whole round. A timeout (0) or a poll
      // error (-1) skips the read and ends the run without printing figures.
      if (::poll(&ready, 1, 10000) <= 0 || controller.onDataAvailable(-1) != 0) return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%ld %.6f\n", counter.events, took.count());
  return 0;
}
