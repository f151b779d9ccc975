// session_memory_bench: what a relayed session costs in memory on each side.
// Sessions are pairs of relays in this process (one the server's, one the
// client's) joined by socketpairs where the kernel and the network would
// be. Each carries a little traffic both ways, then idles; the bench prints
// what each daemon's resident memory grows by (half the process's) with 1,
// 16 and 64 idle sessions, and at its peak while 16 sessions stream at once,
// and that per session. A daemon's
// threads, buffers and coders are all in these figures; its sockets'
// kernel buffers are not. Each figure comes from a process of its own, so
// that none finds memory that an earlier one left committed.
// Usage: session_memory_bench
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datapath/relay.h"
#include "datapath/resumable_relay.h"

namespace {

using namespace lumaportd;
using namespace std::chrono_literals;

struct Pair {
  int ends[2];
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  }
};

// The process's resident memory, in kB.
long residentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  std::abort();
}

struct Mode {
  const char* name;
  bool resumable;
  Compression compression;
  bool encrypt;
};

// One session: the server's relay and the client's, and the two kernel ends.
class Session {
 public:
  explicit Session(const Mode& mode) {
    RelayOptions options;
    options.compression = mode.compression;
    options.encrypt = mode.encrypt;
    randombytes_buf(options.serverToClientKey.data(), options.serverToClientKey.size());
    randombytes_buf(options.clientToServerKey.data(), options.clientToServerKey.size());
    Pair server, network, client;
    serverKernel_ = server.ends[0];
    clientKernel_ = client.ends[0];
    options.role = RelayRole::kServer;
    serverRelay_ = start(mode, server.ends[1], network.ends[0], options);
    options.role = RelayRole::kClient;
    clientRelay_ = start(mode, client.ends[1], network.ends[1], options);
  }
  ~Session() {
    serverRelay_.reset();
    clientRelay_.reset();
    ::close(serverKernel_);
    ::close(clientKernel_);
  }

  // Sends `size` bytes from `from`'s kernel end and reads them at the other.
  void carry(bool toClient, size_t size) {
    const int from = toClient ? serverKernel_ : clientKernel_;
    const int to = toClient ? clientKernel_ : serverKernel_;
    std::thread writer([from, size] {
      const std::string block(64 << 10, 'x');
      for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::write(from, block.data(), std::min(block.size(), size - sent));
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
      }
    });
    std::vector<char> in(64 << 10);
    for (size_t got = 0; got < size;) {
      const ssize_t n = ::read(to, in.data(), in.size());
      if (n <= 0) std::abort();
      got += static_cast<size_t>(n);
    }
    writer.join();
  }

 private:
  static std::shared_ptr<void> start(const Mode& mode, int kernel, int network,
                                     const RelayOptions& options) {
    const auto ignore = [](const std::string&) {};
    if (mode.resumable) {
      return std::make_shared<ResumableRelay>(kernel, network, options,
                                              ResumableRelay::Handlers{ignore, ignore});
    }
    return std::make_shared<Relay>(kernel, network, options, ignore);
  }

  int serverKernel_;
  int clientKernel_;
  std::shared_ptr<void> serverRelay_;
  std::shared_ptr<void> clientRelay_;
};

// Resident kB of one side once `count` sessions idle after a little
// traffic each way (a disk's 1 MiB read, a few small requests).
long idleKb(const Mode& mode, int count) {
  const long before = residentKb();
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < count; ++i) {
    sessions.push_back(std::make_unique<Session>(mode));
    sessions.back()->carry(true, 1 << 20);
    sessions.back()->carry(false, 4 << 10);
  }
  // Long enough for every relay to give back what its buffers no longer hold.
  std::this_thread::sleep_for(2500ms);
  return (residentKb() - before) / 2;
}

// The peak resident kB of one side while `count` sessions each carry
// `size` bytes to the client at once.
long loadedKb(const Mode& mode, int count, size_t size) {
  const long before = residentKb();
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < count; ++i) sessions.push_back(std::make_unique<Session>(mode));
  std::atomic<long> peak{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), residentKb());
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> streams;
  for (auto& session : sessions) {
    streams.emplace_back([&session, size] { session->carry(true, size); });
  }
  for (std::thread& stream : streams) stream.join();
  done = true;
  sampler.join();
  return (peak - before) / 2;
}

// `figure`, worked out in a child process.
long apart(const std::function<long()>& figure) {
  int result[2];
  if (::pipe(result) != 0) std::abort();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    const long kb = figure();
    if (::write(result[1], &kb, sizeof kb) != sizeof kb) std::_Exit(1);
    std::_Exit(0);
  }
  ::close(result[1]);
  long kb = 0;
  const bool read = ::read(result[0], &kb, sizeof kb) == sizeof kb;
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return kb;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const Mode modes[] = {
      {"resumable plain", true, Compression::kNone, false},
      {"resumable enc+lz4", true, Compression::kLz4, true},
      {"relay enc+lz4 (--resume off)", false, Compression::kLz4, true},
  };
  std::printf("resident memory of each daemon, kB (1 kB = 1024 bytes), and per session\n");
  std::printf("%-30s %14s %14s %14s %14s\n", "mode", "1 idle", "16 idle", "64 idle",
              "16 streaming");
  const auto cell = [](long kb, int sessions) {
    return std::to_string(kb) + " (" + std::to_string(kb / sessions) + ")";
  };
  for (const Mode& mode : modes) {
    const long one = apart([&] { return idleKb(mode, 1); });
    const long sixteen = apart([&] { return idleKb(mode, 16); });
    const long sixtyFour = apart([&] { return idleKb(mode, 64); });
    const long streaming = apart([&] { return loadedKb(mode, 16, 256 << 20); });
    std::printf("%-30s %14s %14s %14s %14s\n", mode.name, cell(one, 1).c_str(),
                cell(sixteen, 16).c_str(), cell(sixtyFour, 64).c_str(),
                cell(streaming, 16).c_str());
  }
  return 0;
}
