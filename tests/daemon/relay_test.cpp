#include "datapath/relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datapath/frame_decoder.h"
#include "datapath/frame_encoder.h"
#include "frame_streams.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

namespace rf = relay_format;
using namespace std::chrono_literals;

const RelayKey kServerToClient = [] {
  RelayKey key;
  key.fill(0x5c);
  return key;
}();
const RelayKey kClientToServer = [] {
  RelayKey key;
  key.fill(0xc5);
  return key;
}();

RelayOptions options(Compression compression, bool encrypt, RelayRole role) {
  RelayOptions options;
  options.compression = compression;
  options.encrypt = encrypt;
  options.serverToClientKey = kServerToClient;
  options.clientToServerKey = kClientToServer;
  options.role = role;
  return options;
}

// The reasons a relay gave for its end, as its owner would receive them.
class EndRecorder {
 public:
  Relay::EndHandler handler() {
    return [this](const std::string& why) {
      std::lock_guard<std::mutex> lock(mutex_);
      reasons_.push_back(why);
      changed_.notify_all();
    };
  }
  // The first reason, once there is one.
  std::string wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [this] { return !reasons_.empty(); })) {
      return "(the relay did not end)";
    }
    return reasons_.front();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reasons_;
};

// The kernel's end of side A <-> relay A (server) <-> network <-> relay B
// (client) <-> the kernel's end of side B: the test plays both kernels.
class BackToBack {
 public:
  BackToBack(Compression compression, bool encrypt, bool tcp = false)
      : network_(tcp ? test::tcpLoopbackPair() : test::unixPair()),
        relayA_(kernelA_.releaseB(), network_.releaseA(),
                options(compression, encrypt, RelayRole::kServer), endedA_.handler()),
        relayB_(kernelB_.releaseB(), network_.releaseB(),
                options(compression, encrypt, RelayRole::kClient), endedB_.handler()) {}

  int endA() const { return kernelA_.a; }
  int endB() const { return kernelB_.a; }

 private:
  test::StreamPair kernelA_ = test::unixPair();
  test::StreamPair kernelB_ = test::unixPair();
  test::StreamPair network_;
  EndRecorder endedA_;
  EndRecorder endedB_;
  Relay relayA_;
  Relay relayB_;
};

// Sends `there` from A and `back` from B at the same time; the test reads all
// of B's side before any of A's, so A's incoming direction backs up meanwhile
// and must not hold up the other one.
void expectRoundTrip(BackToBack& relays, const std::string& there, const std::string& back) {
  bool sentThere = false;
  bool sentBack = false;
  std::thread writerA([&] { sentThere = test::writeAll(relays.endA(), there); });
  std::thread writerB([&] { sentBack = test::writeAll(relays.endB(), back); });
  const std::string arrived = test::readExactly(relays.endB(), there.size());
  const std::string returned = test::readExactly(relays.endA(), back.size());
  writerA.join();
  writerB.join();
  EXPECT_TRUE(sentThere && sentBack);
  EXPECT_TRUE(arrived == there) << arrived.size() << " of " << there.size() << " bytes there";
  EXPECT_TRUE(returned == back) << returned.size() << " of " << back.size() << " bytes back";
}

class RelayModeTest : public testing::TestWithParam<test::RelayMode> {};

TEST_P(RelayModeTest, BytesOfEverySizeAndKindCrossBothWays) {
  BackToBack relays(GetParam().compression, GetParam().encrypt);
  unsigned seed = 1;
  for (bool compressible : {false, true}) {
    for (size_t size : {1, 17, 65535, 65536, 65537, 200000, 3 << 20}) {
      SCOPED_TRACE((compressible ? "compressible, " : "random, ") + std::to_string(size));
      auto make = compressible ? test::compressibleBytes : test::randomBytes;
      expectRoundTrip(relays, make(size, seed), make(size / 3 + 1, seed + 1));
      seed += 2;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayModeTest, testing::ValuesIn(test::kEveryRelayMode),
                         test::relayModeName);

TEST(RelayTest, RelaysOverTcp) {
  BackToBack relays(Compression::kLz4, true, true);
  expectRoundTrip(relays, test::compressibleBytes(1 << 20, 1), test::randomBytes(1 << 20, 2));
}

// Waits until a writer's `written` count stands still for 2 s: whatever it
// writes to is full. Gives up after a minute, or when `limit` is reached.
void waitUntilStill(const std::atomic<size_t>& written, size_t limit) {
  const auto start = std::chrono::steady_clock::now();
  auto stillSince = start;
  size_t last = 0;
  while (written < limit && std::chrono::steady_clock::now() - stillSince < 2s &&
         std::chrono::steady_clock::now() - start < 60s) {
    std::this_thread::sleep_for(50ms);
    if (written != last) {
      last = written;
      stillSince = std::chrono::steady_clock::now();
    }
  }
}

// A slow reader: what the writer gets rid of stays within the relays' fixed
// buffers and the sockets' own, however much it tries to send.
TEST(RelayTest, StalledReaderHoldsBackTheWriter) {
  BackToBack relays(Compression::kNone, false);
  const std::string data = test::randomBytes(32 << 20, 3);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    const size_t piece = 1 << 16;
    for (size_t at = 0; at < data.size(); at += piece) {
      if (!test::writeAll(relays.endA(), data.substr(at, piece))) return;
      written += piece;
    }
  });
  waitUntilStill(written, data.size());
  // Two relays' worth of one direction, and room for three sockets' buffers.
  const size_t bound = 2 * Relay::kMaxBufferedBytes + (12 << 20);
  EXPECT_LE(written.load(), bound);
  const std::string arrived = test::readExactly(relays.endB(), data.size());
  writer.join();
  EXPECT_TRUE(arrived == data) << arrived.size() << " bytes arrived";
}

// One relay (the server) between the test's kernel end and the test as the
// network peer, who speaks the frames itself.
class RelayEndTest : public testing::Test {
 protected:
  void start(bool encrypt) {
    relay_ = std::make_unique<Relay>(kernel_.releaseB(), network_.releaseA(),
                                     options(Compression::kNone, encrypt, RelayRole::kServer),
                                     ended_.handler());
  }

  test::StreamPair kernel_ = test::unixPair();
  test::StreamPair network_ = test::unixPair();
  EndRecorder ended_;
  std::unique_ptr<Relay> relay_;
};

TEST_F(RelayEndTest, KernelSideClosingDeliversWhatItSentThenEnds) {
  start(true);
  const std::string last = test::compressibleBytes(300000, 1);
  ASSERT_TRUE(test::writeAll(kernel_.a, last));
  ::shutdown(kernel_.a, SHUT_WR);
  bool ended = false;
  const std::string frames = test::readToEnd(network_.b, ended);
  EXPECT_TRUE(ended);
  FrameDecoder decoder(&kServerToClient);
  size_t used = 0;
  EXPECT_TRUE(test::decodeFrames(decoder, frames, &used) == last);
  EXPECT_EQ(used, frames.size());
  EXPECT_EQ(ended_.wait(), "the kernel side closed");
}

struct PeerEnd {
  const char* name;
  bool encrypt;
  // What the peer sends before it shuts down its side.
  std::function<std::string()> sends;
  std::string delivered;
  std::string why;
};

// Frames the client would send, the last one with a flipped bit when asked.
std::string fromClient(std::initializer_list<std::string> blocks, bool encrypt,
                       bool damageLast = false) {
  FrameEncoder encoder(Compression::kNone, encrypt ? &kClientToServer : nullptr);
  std::string frames;
  for (const std::string& block : blocks) frames += test::encodeFrames(encoder, block);
  if (damageLast) frames[frames.size() - rf::kTagBytes - 1] ^= 0x10;
  return frames;
}

class RelayPeerEndTest : public RelayEndTest, public testing::WithParamInterface<PeerEnd> {};

// Whatever ends the session from the network side, the kernel gets the good
// bytes that came before, then the end of its stream, and the owner the reason.
TEST_P(RelayPeerEndTest, KernelGetsWhatCameBeforeThenTheEnd) {
  const PeerEnd& end = GetParam();
  start(end.encrypt);
  ASSERT_TRUE(test::writeAll(network_.b, end.sends()));
  ::shutdown(network_.b, SHUT_WR);
  bool ended = false;
  EXPECT_EQ(test::readToEnd(kernel_.a, ended), end.delivered);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ended_.wait(), end.why);
  relay_->stop();
  relay_.reset();
  EXPECT_EQ(ended_.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RelayPeerEndTest,
    testing::Values(
        PeerEnd{"PeerCloses", true,
                [] {
                  return fromClient({"OP_REP", "RET_SUBMIT"}, true);
                },
                "OP_REPRET_SUBMIT", "the peer closed the connection"},
        PeerEnd{"PeerClosesMidFrame", false,
                [] {
                  return fromClient({"RET_SUBMIT"}, false) +
                         fromClient({"cut"}, false).substr(0, 5);
                },
                "RET_SUBMIT", "the peer closed the connection in the middle of a frame"},
        PeerEnd{"TamperedFrame", true,
                [] {
                  return fromClient({"genuine", "altered"}, true, true);
                },
                "genuine",
                "a frame from the network failed authentication: it was altered, or the peer "
                "uses other keys"},
        PeerEnd{"UnknownFrame", false,
                [] { return fromClient({"first"}, false) + test::frameHeader(0x7f, 0); }, "first",
                "a frame from the network has the unknown type 0x7f"}),
    [](const testing::TestParamInfo<PeerEnd>& info) { return info.param.name; });

TEST_F(RelayEndTest, StopEndsTheRelayAndBothSidesSeeTheEnd) {
  start(false);
  relay_->stop();
  EXPECT_EQ(ended_.wait(), "stopped");
  bool kernelEnded = false;
  bool networkEnded = false;
  EXPECT_EQ(test::readToEnd(kernel_.a, kernelEnded), "");
  EXPECT_EQ(test::readToEnd(network_.b, networkEnded), "");
  EXPECT_TRUE(kernelEnded);
  EXPECT_TRUE(networkEnded);
}

// A peer that reads nothing leaves the relay with full buffers and a socket
// it cannot write to: stop() still ends it, and the destructor returns.
TEST_F(RelayEndTest, StopEndsARelayStuckOnAPeerThatDoesNotRead) {
  start(true);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    const std::string piece = test::randomBytes(1 << 16, 4);
    while (test::writeAll(kernel_.a, piece)) written += piece.size();
  });
  waitUntilStill(written, SIZE_MAX);
  relay_->stop();
  EXPECT_EQ(ended_.wait(), "stopped");
  relay_.reset();
  writer.join();
  EXPECT_EQ(ended_.count(), 1u);
}

}  // namespace
}  // namespace lumaportd
