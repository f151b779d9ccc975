#include "crowd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dial.h"

namespace peer_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = 10ms;

struct Slot {
  std::string source;
  int fd = -1;
  bool sent = false;
};

}  // namespace

std::vector<std::string> loopbackRange(int first, int last, const std::string& prefix) {
  std::vector<std::string> addresses;
  for (int i = first; i <= last; ++i) addresses.push_back(prefix + std::to_string(i));
  return addresses;
}

Crowd::Crowd(Plan plan, std::string target)
    : plan_(std::move(plan)), target_(std::move(target)), thread_([this] { run(); }) {}

Crowd::~Crowd() {
  stopping_ = true;
  thread_.join();
}

void Crowd::run() {
  std::vector<Slot> slots;
  for (const std::string& source : plan_.sources) {
    for (int i = 0; i < plan_.perSource; ++i) slots.push_back({source});
  }
  const auto end = Clock::now() + plan_.bound;
  const int perTick = std::max(1, plan_.connectsPerSecond / 100);
  std::vector<pollfd> polled;
  while (!stopping_ && Clock::now() < end) {
    int budget = perTick;
    for (Slot& slot : slots) {
      if (slot.fd >= 0 || budget == 0) continue;
      --budget;
      slot.fd = dialFrom(slot.source, target_, plan_.port, true);
      slot.sent = false;
    }
    polled.clear();
    for (const Slot& slot : slots) {
      polled.push_back({slot.fd, static_cast<short>(slot.sent ? POLLIN : POLLOUT), 0});
    }
    ::poll(polled.data(), polled.size(), static_cast<int>(kTick.count()));
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& slot = slots[i];
      if (slot.fd < 0 || polled[i].revents == 0) continue;
      bool gone = (polled[i].revents & (POLLERR | POLLHUP)) != 0;
      if (!gone && !slot.sent) {
        gone = ::send(slot.fd, plan_.bytes.data(), plan_.bytes.size(), MSG_NOSIGNAL) < 0;
        slot.sent = true;
        if (!gone) ++connected_;
      } else if (!gone) {
        char drained[512];
        const ssize_t n = ::recv(slot.fd, drained, sizeof drained, 0);
        gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (gone) {
        ::close(slot.fd);
        slot.fd = -1;
      }
    }
  }
  for (const Slot& slot : slots) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
}

}  // namespace peer_test
