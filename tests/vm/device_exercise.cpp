// device_exercise: uses both ends of a USB device inside one machine, the
// gadget's end and the host's, and checks and times what crosses it. Both
// ends live in one kernel, so one process holds them and times them on one
// clock (CLOCK_MONOTONIC).
//
//   device_exercise serial-bulk GADGET_TTY HOST_TTY MIB LABEL
//       MIB MiB each way at once, raw, compared byte for byte
//   device_exercise serial-echo GADGET_TTY HOST_TTY COUNT SIZE LABEL
//       COUNT round trips of SIZE bytes: written on the host's end, echoed
//       on the gadget's, read back on the host's
//   device_exercise keyboard HIDG EVENT_DEVICE COUNT LABEL
//       COUNT key presses and releases written as boot-keyboard reports on
//       the gadget's end, each seen once and in order as an input event
//   device_exercise network SERVER_NETNS,CLIENT_NETNS,ADDRESS COUNT MIB LABEL
//       COUNT UDP round trips of 64 bytes from CLIENT_NETNS to ADDRESS in
//       SERVER_NETNS, then MIB MiB over TCP compared byte for byte
//
// Each prints one line per figure, such as
//   latency serial-1B plain p50 812 us p99 2140 us
//   throughput serial plain 1 MiB each way in 2410 ms
// and fails (status 1, a message on stderr) on wrong, lost or doubled data,
// or when it has not finished within two minutes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/input.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWatchdogSeconds = 120;
constexpr int kEventWaitMs = 10000;

[[noreturn]] void failSystem(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int64_t nowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Ends the process when a device stops answering, since a blocking read on
// a tty or an event device would otherwise wait for ever.
void startWatchdog() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
    std::cerr << "device_exercise: not finished within " << kWatchdogSeconds << " s\n";
    ::_exit(1);
  }).detach();
}

// Prints "latency WHAT LABEL p50 X us p99 Y us" from samples in nanoseconds.
void printLatency(const std::string& what, const std::string& label, std::vector<int64_t> ns) {
  if (ns.empty()) throw std::runtime_error("no samples for " + what);
  std::sort(ns.begin(), ns.end());
  const auto at = [&](size_t percent) {
    return ns[std::min(ns.size() - 1, ns.size() * percent / 100)] / 1000;
  };
  std::cout << "latency " << what << " " << label << " p50 " << at(50) << " us p99 " << at(99)
            << " us" << std::endl;
}

// Bytes that differ from one position to the next and between the streams
// `seed` names, so that a lost, doubled or misplaced block shows.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = uint8_t(state);
  }
  return bytes;
}

int openRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) failSystem("open " + path);
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) failSystem("tcgetattr " + path);
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) failSystem("tcsetattr " + path);
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}

void writeAll(int fd, const uint8_t* data, size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) failSystem("write " + what);
    data += done;
    size -= size_t(done);
  }
}

void readAll(int fd, uint8_t* data, size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t done = ::read(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) failSystem("read " + what);
    if (done == 0) throw std::runtime_error("read " + what + ": end of data");
    data += done;
    size -= size_t(done);
  }
}

// Runs `work` on its own thread, keeping its error for join().
class Worker {
 public:
  template <typename Work>
  explicit Worker(Work work)
      : error_(std::make_shared<std::string>()), thread_([error = error_, work] {
          try {
            work();
          } catch (const std::exception& failure) {
            *error = failure.what();
          }
        }) {}
  // A worker still running when an error leaves its scope is left to end
  // with the process, which follows at once.
  ~Worker() {
    if (thread_.joinable()) thread_.detach();
  }
  void join() {
    thread_.join();
    if (!error_->empty()) throw std::runtime_error(*error_);
  }

 private:
  std::shared_ptr<std::string> error_;
  std::thread thread_;
};

int serialBulk(const std::string& gadget, const std::string& host, size_t mib,
               const std::string& label) {
  const int gadgetFd = openRaw(gadget), hostFd = openRaw(host);
  const size_t size = mib << 20;
  const std::vector<uint8_t> down = pattern(size, 1), up = pattern(size, 2);
  // Each direction's reader compares what it has read with what was sent.
  const auto receive = [size](int fd, const std::vector<uint8_t>& expected,
                              const std::string& what) {
    std::vector<uint8_t> got(size);
    readAll(fd, got.data(), size, what);
    if (got != expected) throw std::runtime_error(what + ": the bytes differ from those sent");
  };
  const int64_t started = nowNs();
  Worker readHost([&] { receive(hostFd, down, host); });
  Worker readGadget([&] { receive(gadgetFd, up, gadget); });
  Worker writeGadget([&] { writeAll(gadgetFd, down.data(), size, gadget); });
  writeAll(hostFd, up.data(), size, host);
  writeGadget.join();
  readHost.join();
  readGadget.join();
  std::cout << "throughput serial " << label << " " << mib << " MiB each way in "
            << (nowNs() - started) / 1000000 << " ms" << std::endl;
  return 0;
}

int serialEcho(const std::string& gadget, const std::string& host, int count, size_t size,
               const std::string& label) {
  const int gadgetFd = openRaw(gadget), hostFd = openRaw(host);
  std::atomic<bool> done{false};
  Worker echo([&] {
    uint8_t buffer[4096];
    pollfd waiting{gadgetFd, POLLIN, 0};
    while (!done) {
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const ssize_t got = ::read(gadgetFd, buffer, sizeof buffer);
      if (got <= 0) failSystem("read " + gadget);
      writeAll(gadgetFd, buffer, size_t(got), gadget);
    }
  });
  std::vector<int64_t> samples;
  std::vector<uint8_t> back(size);
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> sent = pattern(size, uint32_t(i) + 3);
    const int64_t started = nowNs();
    writeAll(hostFd, sent.data(), size, host);
    readAll(hostFd, back.data(), size, host);
    samples.push_back(nowNs() - started);
    if (back != sent) throw std::runtime_error("round trip " + std::to_string(i) + " came back wrong");
  }
  done = true;
  echo.join();
  printLatency("serial-" + std::to_string(size) + "B", label, samples);
  return 0;
}

// The keys a to z, by their HID usage 4 to 29 (boot keyboard page).
constexpr int kLetters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                            KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                            KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};

// The next key event on `fd`, skipping the scan codes and reports around it.
input_event nextKey(int fd, const std::string& path) {
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, kEventWaitMs) != 1) {
      throw std::runtime_error("no input event on " + path + " within " +
                               std::to_string(kEventWaitMs / 1000) + " s");
    }
    input_event event{};
    if (::read(fd, &event, sizeof event) != sizeof event) failSystem("read " + path);
    if (event.type == EV_KEY) return event;
  }
}

int keyboard(const std::string& hidg, const std::string& eventPath, int count,
             const std::string& label) {
  const int reports = ::open(hidg.c_str(), O_WRONLY | O_CLOEXEC);
  if (reports < 0) failSystem("open " + hidg);
  const int events = ::open(eventPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (events < 0) failSystem("open " + eventPath);
  int clock = CLOCK_MONOTONIC;
  if (::ioctl(events, EVIOCSCLOCKID, &clock) != 0) failSystem("EVIOCSCLOCKID " + eventPath);
  // No autorepeat, whose repeats would look like doubled keys on a slow
  // machine.
  unsigned int repeat[2] = {60000, 60000};
  if (::ioctl(events, EVIOCSREP, repeat) != 0) failSystem("EVIOCSREP " + eventPath);

  std::vector<int64_t> samples;
  for (int i = 0; i < count; ++i) {
    const int letter = i % 26;
    for (int pressed : {1, 0}) {
      uint8_t report[8] = {};
      if (pressed) report[2] = uint8_t(4 + letter);
      const int64_t written = nowNs();
      writeAll(reports, report, sizeof report, hidg);
      const input_event key = nextKey(events, eventPath);
      if (key.code != kLetters[letter] || key.value != pressed) {
        std::ostringstream what;
        what << "report " << 2 * i + (1 - pressed) << ": expected key " << kLetters[letter]
             << (pressed ? " down" : " up") << ", got key " << key.code << " value "
             << key.value;
        throw std::runtime_error(what.str());
      }
      samples.push_back(int64_t(key.input_event_sec) * 1000000000 +
                        int64_t(key.input_event_usec) * 1000 - written);
    }
  }
  // Nothing more may follow: a doubled report would.
  pollfd waiting{events, POLLIN, 0};
  while (::poll(&waiting, 1, 500) == 1) {
    input_event event{};
    if (::read(events, &event, sizeof event) != sizeof event) failSystem("read " + eventPath);
    if (event.type == EV_KEY) throw std::runtime_error("a key event after the last report");
  }
  std::cout << "keys " << label << " " << 2 * count << " reports, " << 2 * count
            << " key events in order" << std::endl;
  printLatency("keyboard", label, samples);
  return 0;
}

// Where the network test runs: the listening end in one network namespace
// (as `ip netns` names them) and the other end in another.
struct Route {
  std::string serverNetns, clientNetns;
  sockaddr_in address{};
};

// Moves this thread into the network namespace `name`; sockets made after
// it belong to that namespace for good.
void enterNetns(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) failSystem("enter " + path);
  ::close(fd);
}

int boundSocket(int type, const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // Each mode binds the same address again, while the last mode's
  // connection may still wait out its close.
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failSystem("bind");
  }
  return fd;
}

void connectTo(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failSystem("connect");
  }
}

std::vector<int64_t> udpRoundTrips(const Route& route, int count) {
  enterNetns(route.serverNetns);
  const int server = boundSocket(SOCK_DGRAM, route.address);
  enterNetns(route.clientNetns);
  const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (client < 0) failSystem("socket");
  connectTo(client, route.address);
  std::atomic<bool> done{false};
  Worker echo([&] {
    uint8_t buffer[2048];
    pollfd waiting{server, POLLIN, 0};
    while (!done) {
      if (::poll(&waiting, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got =
          ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 0) failSystem("recvfrom");
      ::sendto(server, buffer, size_t(got), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  std::vector<int64_t> samples;
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> sent = pattern(64, uint32_t(i) + 7);
    uint8_t back[2048];
    const int64_t started = nowNs();
    if (::send(client, sent.data(), sent.size(), 0) != ssize_t(sent.size())) failSystem("send");
    pollfd waiting{client, POLLIN, 0};
    if (::poll(&waiting, 1, kEventWaitMs) != 1) {
      throw std::runtime_error("UDP round trip " + std::to_string(i) + " got no answer");
    }
    const ssize_t got = ::recv(client, back, sizeof back, 0);
    samples.push_back(nowNs() - started);
    if (got != ssize_t(sent.size()) || !std::equal(sent.begin(), sent.end(), back)) {
      throw std::runtime_error("UDP round trip " + std::to_string(i) + " came back wrong");
    }
  }
  done = true;
  echo.join();
  ::close(server);
  ::close(client);
  return samples;
}

int64_t tcpCarry(const Route& route, size_t mib) {
  enterNetns(route.serverNetns);
  const int listener = boundSocket(SOCK_STREAM, route.address);
  if (::listen(listener, 1) != 0) failSystem("listen");
  enterNetns(route.clientNetns);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) failSystem("socket");
  connectTo(client, route.address);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) failSystem("accept");
  const size_t size = mib << 20;
  const std::vector<uint8_t> sent = pattern(size, 5);
  const int64_t started = nowNs();
  Worker sender([&] {
    writeAll(client, sent.data(), size, "the TCP connection");
    ::shutdown(client, SHUT_WR);
  });
  std::vector<uint8_t> got(size);
  readAll(server, got.data(), size, "the TCP connection");
  sender.join();
  const int64_t took = nowNs() - started;
  if (got != sent) throw std::runtime_error("the bytes over TCP differ from those sent");
  for (int fd : {listener, server, client}) ::close(fd);
  return took;
}

int network(const Route& route, int count, size_t mib, const std::string& label) {
  printLatency("network-64B", label, udpRoundTrips(route, count));
  const int64_t took = tcpCarry(route, mib);
  std::cout << "throughput network " << label << " " << mib << " MiB in " << took / 1000000
            << " ms" << std::endl;
  return 0;
}

int usage() {
  std::cerr << "usage: device_exercise serial-bulk GADGET_TTY HOST_TTY MIB LABEL\n"
               "       device_exercise serial-echo GADGET_TTY HOST_TTY COUNT SIZE LABEL\n"
               "       device_exercise keyboard HIDG EVENT_DEVICE COUNT LABEL\n"
               "       device_exercise network SERVER_NETNS,CLIENT_NETNS,ADDRESS COUNT MIB "
               "LABEL\n";
  return 2;
}

int run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "serial-bulk" && args.size() == 5) {
    return serialBulk(args[1], args[2], std::stoul(args[3]), args[4]);
  }
  if (command == "serial-echo" && args.size() == 6) {
    return serialEcho(args[1], args[2], std::stoi(args[3]), std::stoul(args[4]), args[5]);
  }
  if (command == "keyboard" && args.size() == 5) {
    return keyboard(args[1], args[2], std::stoi(args[3]), args[4]);
  }
  if (command == "network" && args.size() == 5) {
    Route route;
    std::istringstream fields(args[1]);
    std::string address;
    std::getline(fields, route.serverNetns, ',');
    std::getline(fields, route.clientNetns, ',');
    std::getline(fields, address);
    route.address.sin_family = AF_INET;
    route.address.sin_port = htons(5001);
    if (::inet_pton(AF_INET, address.c_str(), &route.address.sin_addr) != 1) return usage();
    return network(route, std::stoi(args[2]), std::stoul(args[3]), args[4]);
  }
  return usage();
}

}  // namespace

int main(int argc, char* argv[]) {
  startWatchdog();
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "device_exercise: " << error.what() << "\n";
    return 1;
  }
}
