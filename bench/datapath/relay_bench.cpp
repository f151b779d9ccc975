// relay_bench: the data relay on this host, without the kernel's USB/IP. For
// each mode, bytes go one way through two relays back to back (socketpair ->
// relay -> socketpair -> relay -> socketpair), and the bench prints the
// throughput and the CPU time each relay spent per byte. Then what the
// ciphers cost per byte, as the share of one core that USB 2 (60 MB/s) and
// USB 3 (450 MB/s) payload rates would need. The resumable relay, which
// keeps what it sent until acknowledged, runs plain and compressed for
// comparison. Compressed sessions run governed (they compress only while it
// pays) and, as before the governor, compressing every block; both on the
// unlimited socketpair and over a 100 Mbit/s link (a TCP connection over
// loopback from the sender, and a thread that passes its bytes on to the
// receiver at that rate), one stream and exchanges of 1 MiB.
// Each figure is the best of three runs, as other work on the machine only
// ever makes them worse.
// Usage: relay_bench [MiB per run]   (default 128)
#include <dirent.h>
#include <sodium.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datapath/frame_encoder.h"
#include "datapath/relay.h"
#include "datapath/resumable_relay.h"

namespace {

using namespace lumaportd;

constexpr double kUsb2 = 60e6;
constexpr double kUsb3 = 450e6;
constexpr int kRuns = 3;
// 100 Mbit/s, in bytes.
constexpr double kSlowLink = 100e6 / 8;

std::vector<pid_t> threadIds() {
  std::vector<pid_t> ids;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
    if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
  }
  if (tasks) ::closedir(tasks);
  return ids;
}

// The thread that appeared since `before` was taken.
pid_t newThread(const std::vector<pid_t>& before) {
  for (pid_t id : threadIds()) {
    bool known = false;
    for (pid_t old : before) known = known || old == id;
    if (!known) return id;
  }
  return 0;
}

// Nanoseconds `thread` spent on a CPU so far.
double cpuNanoseconds(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns;
}

struct Pair {
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  }
  int ends[2];
};

// A TCP connection over loopback, without Nagle as a session's socket: its
// send buffer grows as a real link's does, and tells what it has yet to send.
struct TcpPair {
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ends[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ends[0] < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::connect(ends[0], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (ends[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
      std::abort();
    }
    ::close(listener);
    const int on = 1;
    for (int end : ends) ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int ends[2];
};

struct Figures {
  double megabytesPerSecond;
  double senderNsPerByte;
  double receiverNsPerByte;
  double wirePerPlain;  // measured on a limited link; 0 on the socketpair
};

// A link of `bytesPerSecond` between two sockets: passes on what arrives at
// `from` to `to`, never faster, with a burst of 32 KiB (as a token bucket
// filter would), until `from` ends; and what comes back (the resumable
// relay's acks) at once.
class PacedLink {
 public:
  PacedLink(int from, int to, double bytesPerSecond)
      : thread_([this, from, to, bytesPerSecond] { pass(from, to, bytesPerSecond); }),
        back_([to, from] { passBack(to, from); }) {}
  ~PacedLink() {
    thread_.join();
    back_.join();
  }
  size_t carried() const { return carried_; }

 private:
  static void passBack(int from, int to) {
    std::vector<char> buffer(4096);
    for (ssize_t count; (count = ::read(from, buffer.data(), buffer.size())) > 0;) {
      if (::send(to, buffer.data(), size_t(count), MSG_NOSIGNAL) != count) break;
    }
  }

  void pass(int from, int to, double bytesPerSecond) {
    constexpr size_t kBurst = 32 << 10;
    std::vector<char> buffer(kBurst);
    auto due = std::chrono::steady_clock::now();
    for (;;) {
      const ssize_t count = ::read(from, buffer.data(), buffer.size());
      if (count <= 0) break;
      std::this_thread::sleep_until(due);
      if (::send(to, buffer.data(), size_t(count), MSG_NOSIGNAL) != count) break;
      carried_ += size_t(count);
      // The link is busy for as long as those bytes take at its rate.
      due = std::max(due, std::chrono::steady_clock::now() - std::chrono::milliseconds(2)) +
            std::chrono::nanoseconds(int64_t(count / bytesPerSecond * 1e9));
    }
    ::shutdown(to, SHUT_WR);
  }

  std::atomic<size_t> carried_{0};
  std::thread thread_;
  std::thread back_;
};

// What one row runs: the relay kind, the link, and the session's options.
struct Setup {
  bool resumable = false;
  double link = 0;  // bytes per second; 0 for the socketpair as it is
  Compression compression = Compression::kNone;
  bool governed = true;
  bool encrypt = false;
  // Answers of this many bytes, each sent once a one-byte request for it came
  // back, as a disk's reads go; 0 for one stream.
  size_t exchange = 0;
};

// Starts a relay of the kind under test; it runs until the handle goes.
std::shared_ptr<void> startRelay(bool resumable, int kernel, int network,
                                 const RelayOptions& options) {
  const auto ignore = [](const std::string&) {};
  if (resumable) {
    return std::make_shared<ResumableRelay>(kernel, network, options,
                                            ResumableRelay::Handlers{ignore, ignore});
  }
  return std::make_shared<Relay>(kernel, network, options, ignore);
}

// Sends `total` bytes, `data` over and over, from A's kernel end to B's.
Figures measure(const Setup& setup, const std::string& data, size_t total) {
  RelayOptions options;
  options.compression = setup.compression;
  options.governCompression = setup.governed;
  options.encrypt = setup.encrypt;
  randombytes_buf(options.serverToClientKey.data(), options.serverToClientKey.size());
  randombytes_buf(options.clientToServerKey.data(), options.clientToServerKey.size());
  Pair kernelA, network, kernelB;
  // On a limited link, the sender's network socket is a second pair's end,
  // and the link passes its bytes on to the first pair.
  TcpPair linkInput;
  const int senderNetwork = setup.link > 0 ? linkInput.ends[0] : network.ends[0];
  std::unique_ptr<PacedLink> link;
  if (setup.link > 0) {
    link = std::make_unique<PacedLink>(linkInput.ends[1], network.ends[0], setup.link);
  }
  std::vector<pid_t> before = threadIds();
  auto sender = startRelay(setup.resumable, kernelA.ends[1], senderNetwork, options);
  const pid_t senderThread = newThread(before);
  before = threadIds();
  options.role = RelayRole::kClient;
  auto receiver = startRelay(setup.resumable, kernelB.ends[1], network.ends[1], options);
  const pid_t receiverThread = newThread(before);
  const double senderStart = cpuNanoseconds(senderThread);
  const double receiverStart = cpuNanoseconds(receiverThread);
  const auto start = std::chrono::steady_clock::now();

  const size_t answer = setup.exchange > 0 ? setup.exchange : total;
  std::thread writer([&] {
    char request;
    for (size_t sent = 0; sent < total;) {
      const size_t piece = std::min({data.size(), total - sent, answer - sent % answer});
      if (::send(kernelA.ends[0], data.data(), piece, MSG_NOSIGNAL) != ssize_t(piece)) break;
      sent += piece;
      if (sent % answer == 0 && sent < total && ::read(kernelA.ends[0], &request, 1) != 1) break;
    }
  });
  std::vector<char> buffer(1 << 20);
  size_t received = 0;
  while (received < total) {
    const size_t left = answer - received % answer;
    const ssize_t count = ::read(kernelB.ends[0], buffer.data(), std::min(buffer.size(), left));
    if (count <= 0) break;
    received += static_cast<size_t>(count);
    if (received % answer == 0 && received < total &&
        ::send(kernelB.ends[0], "r", 1, MSG_NOSIGNAL) != 1) {
      break;
    }
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const double senderNs = cpuNanoseconds(senderThread) - senderStart;
  const double receiverNs = cpuNanoseconds(receiverThread) - receiverStart;
  writer.join();
  ::close(kernelA.ends[0]);
  ::close(kernelB.ends[0]);
  // The relays' ends close their network sockets, which ends the link.
  sender.reset();
  receiver.reset();
  const double wire = link ? double(link->carried()) / received : 0;
  if (link) {
    link.reset();
    ::close(linkInput.ends[1]);
    ::close(network.ends[0]);
  } else {
    ::close(linkInput.ends[0]);
    ::close(linkInput.ends[1]);
  }
  if (received < total) std::fprintf(stderr, "only %zu of %zu bytes arrived\n", received, total);
  return {received / seconds.count() / 1e6, senderNs / received, receiverNs / received, wire};
}

// Bytes on the network per plain byte.
double wireRatio(Compression compression, bool encrypt, const std::string& data) {
  const RelayKey key{};
  FrameEncoder encoder(compression, encrypt ? &key : nullptr);
  std::vector<unsigned char> frame(relay_format::maxFrameBytes(relay_format::kMaxBlockBytes));
  size_t wire = 0;
  for (size_t at = 0; at < data.size(); at += relay_format::kMaxBlockBytes) {
    const size_t block = std::min(relay_format::kMaxBlockBytes, data.size() - at);
    wire += encoder.encode(reinterpret_cast<const unsigned char*>(data.data()) + at, block,
                           frame.data());
  }
  return double(wire) / data.size();
}

std::string randomData(size_t size) {
  std::string data(size, '\0');
  randombytes_buf(data.data(), data.size());
  return data;
}

// Text-like bytes (words and numbers) that LZ4 shrinks about three times.
std::string compressibleData(size_t size) {
  static const char* const kWords[] = {"device ", "port ",    "usb ",      "bulk ",   "transfer ",
                                       "0x1d6b ", "control ", "endpoint ", "sector ", "\n"};
  std::mt19937 generator(1);
  std::string data;
  while (data.size() < size) {
    data += kWords[generator() % 10];
    data += std::to_string(generator() % 100);
  }
  data.resize(size);
  return data;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU nanoseconds per byte of `seal` on records of `record` bytes.
template <typename Seal>
double cipherCost(size_t record, Seal seal) {
  std::vector<unsigned char> buffer(record + 16);
  randombytes_buf(buffer.data(), record);
  size_t bytes = 0;
  const double start = threadCpuSeconds();
  while (threadCpuSeconds() - start < 1) {
    for (int i = 0; i < 64; ++i) seal(buffer.data(), record);
    bytes += 64 * record;
  }
  return (threadCpuSeconds() - start) * 1e9 / bytes;
}

void printCipher(const char* name, size_t record, double nsPerByte) {
  std::printf("%-46s %6zu %7.3f %9.1f %% %10.1f %%\n", name, record, nsPerByte,
              100 * kUsb2 * nsPerByte / 1e9, 100 * kUsb3 * nsPerByte / 1e9);
}

void benchCiphers() {
  std::printf("\n%-46s %6s %7s %11s %12s\n", "cipher (one core, in place)", "record", "ns/B",
              "core@60MB/s", "core@450MB/s");
  unsigned char key[32] = {};
  unsigned char nonce[12] = {};
  for (size_t record : {16384, 65536}) {
    if (crypto_aead_aes256gcm_is_available()) {
      printCipher("AES-256-GCM (stand-in for kernel AES-128-GCM)", record,
                  cipherCost(record, [&](unsigned char* data, size_t size) {
                    crypto_aead_aes256gcm_encrypt_detached(data, data + size, nullptr, data, size,
                                                           nullptr, 0, nullptr, nonce, key);
                  }));
    }
    printCipher("ChaCha20-Poly1305 IETF (the relay's)", record,
                cipherCost(record, [&](unsigned char* data, size_t size) {
                  crypto_aead_chacha20poly1305_ietf_encrypt_detached(
                      data, data + size, nullptr, data, size, nullptr, 0, nullptr, nonce, key);
                }));
  }
  if (!crypto_aead_aes256gcm_is_available()) {
    std::printf("(no AES-NI and CLMUL on this CPU: no AES-GCM figure)\n");
  }
}

// Round trips of `size` bytes, written on A's kernel end and echoed from
// B's; with no setup, over one socketpair, as the kernel's own path has no
// relay. Returns p50 and p99 in microseconds.
std::pair<double, double> roundTrips(const Setup* setup, size_t size) {
  constexpr int kCount = 20000;
  RelayOptions options;
  Pair kernelA, network, kernelB;
  std::shared_ptr<void> sender, receiver;
  int near = kernelA.ends[0], far = kernelA.ends[1];
  if (setup) {
    options.compression = setup->compression;
    options.encrypt = setup->encrypt;
    sender = startRelay(setup->resumable, kernelA.ends[1], network.ends[0], options);
    options.role = RelayRole::kClient;
    receiver = startRelay(setup->resumable, kernelB.ends[1], network.ends[1], options);
    far = kernelB.ends[0];
  }
  std::thread echo([far, size] {
    std::vector<char> buffer(size);
    for (int i = 0; i < kCount; ++i) {
      size_t got = 0;
      while (got < size) {
        const ssize_t count = ::read(far, buffer.data() + got, size - got);
        if (count <= 0) return;
        got += size_t(count);
      }
      if (::send(far, buffer.data(), size, MSG_NOSIGNAL) != ssize_t(size)) return;
    }
  });
  std::vector<char> message(size, 'x'), answer(size);
  std::vector<double> micros;
  for (int i = 0; i < kCount; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (::send(near, message.data(), size, MSG_NOSIGNAL) != ssize_t(size)) break;
    size_t got = 0;
    while (got < size) {
      const ssize_t count = ::read(near, answer.data() + got, size - got);
      if (count <= 0) break;
      got += size_t(count);
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  echo.join();
  // The relays end when their kernel ends close.
  ::close(kernelA.ends[0]);
  ::close(kernelB.ends[0]);
  sender.reset();
  receiver.reset();
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

void benchRoundTrips() {
  std::printf("\n%-9s %-6s %-5s %6s %9s %9s\n", "relay", "codec", "enc", "bytes", "p50 us",
              "p99 us");
  const char* const codecNames[] = {"none", "lz4", "zstd"};
  for (size_t size : {size_t(1), size_t(64)}) {
    const auto [p50, p99] = roundTrips(nullptr, size);
    std::printf("%-9s %-6s %-5s %6zu %9.1f %9.1f\n", "none", "-", "-", size, p50, p99);
    for (bool resumable : {false, true}) {
      for (Compression compression : {Compression::kNone, Compression::kLz4}) {
        for (bool encrypt : {false, true}) {
          Setup setup{resumable, 0, compression, true, encrypt};
          const auto [p50, p99] = roundTrips(&setup, size);
          std::printf("%-9s %-6s %-5s %6zu %9.1f %9.1f\n", resumable ? "resumable" : "plain",
                      codecNames[static_cast<int>(compression)], encrypt ? "on" : "off", size,
                      p50, p99);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const size_t total = size_t(argc > 1 ? std::atoi(argv[1]) : 128) << 20;
  std::printf(
      "relay_bench: %zu MiB (a quarter of it on the 100 Mbit/s link) one way through\n"
      "two relays over socketpairs, %u CPUs, blocks of %zu KiB; MB = 10^6 bytes;\n"
      "wire/plain as measured on the link, else for compressing every block;\n"
      "CPU time per byte of each relay's thread; best of %d runs\n\n",
      total >> 20, std::thread::hardware_concurrency(), relay_format::kMaxBlockBytes >> 10, kRuns);
  std::printf("%-9s %-9s %-6s %-8s %-5s %-14s %8s %10s %12s %14s\n", "relay", "link", "codec",
              "policy", "enc", "data", "MB/s", "wire/plain", "sender ns/B", "receiver ns/B");
  const std::string kinds[] = {compressibleData(16 << 20), randomData(16 << 20)};
  const char* const kindNames[] = {"compressible", "incompressible"};
  const char* const codecNames[] = {"none", "lz4", "zstd"};
  const auto row = [&](const Setup& setup, int kind) {
    const size_t bytes = setup.link > 0 ? total / 4 : total;
    Figures figures = measure(setup, kinds[kind], bytes);
    for (int run = 1; run < kRuns; ++run) {
      const Figures again = measure(setup, kinds[kind], bytes);
      figures.megabytesPerSecond = std::max(figures.megabytesPerSecond, again.megabytesPerSecond);
      figures.senderNsPerByte = std::min(figures.senderNsPerByte, again.senderNsPerByte);
      figures.receiverNsPerByte = std::min(figures.receiverNsPerByte, again.receiverNsPerByte);
      figures.wirePerPlain = std::min(figures.wirePerPlain, again.wirePerPlain);
    }
    const bool compresses = setup.compression != Compression::kNone;
    const double wire = setup.link > 0 ? figures.wirePerPlain
                        : !compresses || !setup.governed
                            ? wireRatio(setup.compression, setup.encrypt, kinds[kind])
                            : 0;
    char wireText[16] = "-";
    if (wire > 0) std::snprintf(wireText, sizeof wireText, "%.3f", wire);
    std::printf("%-9s %-9s %-6s %-8s %-5s %-14s %8.1f %10s %12.3f %14.3f\n",
                setup.resumable ? "resumable" : "plain", setup.link > 0 ? "100Mbit/s" : "unlimited",
                codecNames[static_cast<int>(setup.compression)],
                !compresses ? "-" : setup.governed ? "governed" : "always",
                setup.encrypt ? "on" : "off", kindNames[kind], figures.megabytesPerSecond,
                wireText, figures.senderNsPerByte, figures.receiverNsPerByte);
    std::fflush(stdout);
  };
  // Each codec with its policies: none alone, the others governed and always.
  const auto eachMode = [&](bool resumable, double link, bool withEncryption) {
    for (Compression compression : {Compression::kNone, Compression::kLz4, Compression::kZstd}) {
      for (bool governed : {true, false}) {
        if (compression == Compression::kNone && !governed) continue;
        for (bool encrypt : {false, true}) {
          if (encrypt && !withEncryption) continue;
          for (int kind = 0; kind < 2; ++kind) {
            row({resumable, link, compression, governed, encrypt}, kind);
          }
        }
      }
    }
  };
  eachMode(false, 0, true);
  eachMode(false, kSlowLink, false);
  std::printf("\nthe resumable relay (replay buffer of %zu MiB, acks every second):\n",
              ResumeLimits{}.replayCapacity >> 20);
  eachMode(true, 0, false);
  eachMode(true, kSlowLink, false);
  std::printf("\nexchanges of 1 MiB over the 100 Mbit/s link, each asked for by one byte\n"
              "sent back, as a disk's reads go:\n");
  for (bool resumable : {false, true}) {
    for (Compression compression : {Compression::kNone, Compression::kLz4}) {
      for (bool governed : {true, false}) {
        if (compression == Compression::kNone && !governed) continue;
        for (int kind = 0; kind < 2; ++kind) {
          row({resumable, kSlowLink, compression, governed, false, 1 << 20}, kind);
        }
      }
    }
  }
  std::printf("\nround trips through two relays, echoed on the far kernel end (none: one\n"
              "socketpair, as the kernel's own path); 20000 each, unlimited link:\n");
  benchRoundTrips();
  benchCiphers();
  return 0;
}
