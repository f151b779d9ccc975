#include "datapath/resumable_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datapath/frame_encoder.h"
#include "datapath/relay_error.h"
#include "frame_streams.h"
#include "relay_events.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

namespace rf = relay_format;
using namespace std::chrono_literals;

RelayKey filled(unsigned char byte) {
  RelayKey key;
  key.fill(byte);
  return key;
}

// The keys of the first connection, and of the one after a resumption.
const RelayKey kFirstServerKey = filled(0x5c), kFirstClientKey = filled(0xc5);
const RelayKey kFreshServerKey = filled(0x3a), kFreshClientKey = filled(0xa3);

RelayOptions options(test::RelayMode mode, RelayRole role, bool fresh = false) {
  RelayOptions options;
  options.compression = mode.compression;
  options.encrypt = mode.encrypt;
  options.serverToClientKey = fresh ? kFreshServerKey : kFirstServerKey;
  options.clientToServerKey = fresh ? kFreshClientKey : kFirstClientKey;
  options.role = role;
  return options;
}

// Room for a few MiB in flight, and silence only where a test wants it.
ResumeLimits limits(std::chrono::milliseconds silence = 60s) { return {1 << 20, silence}; }

using Strings = std::vector<std::string>;

// The kernel's end of side A <-> relay A (server) <-> network <-> relay B
// (client) <-> the kernel's end of side B; the test plays both kernels and
// can cut the network.
class ResumablePair {
 public:
  explicit ResumablePair(test::RelayMode mode)
      : mode_(mode),
        cutter_(::dup(network_.a)),
        relayA_(kernelA_.releaseB(), network_.releaseA(), options(mode, RelayRole::kServer),
                eventsA.handlers(), limits()),
        relayB_(kernelB_.releaseB(), network_.releaseB(), options(mode, RelayRole::kClient),
                eventsB.handlers(), limits()) {}
  ~ResumablePair() { ::close(cutter_); }

  int endA() const { return kernelA_.a; }
  int endB() const { return kernelB_.a; }
  ResumableRelay& relayA() { return relayA_; }

  // Breaks the connection under both relays, as a middlebox would.
  void cut() { ::shutdown(cutter_, SHUT_RDWR); }
  // What the owners do after the resume exchange: a new connection and keys,
  // and each side's received count for the other.
  void resume() {
    test::StreamPair fresh = test::unixPair();
    const std::uint64_t receivedA = relayA_.detach();
    const std::uint64_t receivedB = relayB_.detach();
    relayA_.resume(fresh.releaseA(), options(mode_, RelayRole::kServer, true), receivedB);
    relayB_.resume(fresh.releaseB(), options(mode_, RelayRole::kClient, true), receivedA);
  }

  test::RelayEvents eventsA;
  test::RelayEvents eventsB;

 private:
  const test::RelayMode mode_;
  test::StreamPair kernelA_ = test::unixPair();
  test::StreamPair kernelB_ = test::unixPair();
  test::StreamPair network_ = test::unixPair();
  const int cutter_;
  ResumableRelay relayA_;
  ResumableRelay relayB_;
};

class ResumableRelayModeTest : public testing::TestWithParam<test::RelayMode> {};

// Both directions are in full flow when the connection breaks: after the
// resumption each kernel has received the other's whole stream, once and in
// order.
TEST_P(ResumableRelayModeTest, StreamsSurviveACutConnectionExactly) {
  ResumablePair relays(GetParam());
  const std::string there = test::randomBytes(4 << 20, 1);
  const std::string back = test::compressibleBytes(3 << 20, 2);
  bool sentThere = false;
  bool sentBack = false;
  std::thread writerA([&] { sentThere = test::writeAll(relays.endA(), there); });
  std::thread writerB([&] { sentBack = test::writeAll(relays.endB(), back); });
  std::string arrived = test::readExactly(relays.endB(), there.size() / 2);
  std::string returned = test::readExactly(relays.endA(), back.size() / 2);

  relays.cut();
  const Strings pausedA = relays.eventsA.wait(1);
  const Strings pausedB = relays.eventsB.wait(1);
  ASSERT_EQ(pausedA.size(), 1u);
  ASSERT_EQ(pausedB.size(), 1u);
  EXPECT_EQ(pausedA[0].rfind("paused: ", 0), 0u) << pausedA[0];
  EXPECT_EQ(pausedB[0].rfind("paused: ", 0), 0u) << pausedB[0];
  relays.resume();

  arrived += test::readExactly(relays.endB(), there.size() - arrived.size());
  returned += test::readExactly(relays.endA(), back.size() - returned.size());
  writerA.join();
  writerB.join();
  EXPECT_TRUE(sentThere && sentBack);
  EXPECT_TRUE(arrived == there) << arrived.size() << " of " << there.size() << " bytes there";
  EXPECT_TRUE(returned == back) << returned.size() << " of " << back.size() << " bytes back";
  EXPECT_EQ(relays.eventsA.wait(1).size(), 1u);
  EXPECT_EQ(relays.eventsB.wait(1).size(), 1u);
}

// A lone small message is passed on as it comes, not held back to fill a
// block or to wait for an ack: on the first connection, written while the
// relays are paused, and after the resumption.
TEST_P(ResumableRelayModeTest, ALoneSmallMessageCrossesAtOnce) {
  ResumablePair relays(GetParam());
  const auto crosses = [](int from, int to, const std::string& message) {
    EXPECT_TRUE(test::writeAll(from, message));
    EXPECT_EQ(test::readExactly(to, message.size()), message);
  };
  crosses(relays.endA(), relays.endB(), "a");
  crosses(relays.endB(), relays.endA(), "hello");
  relays.cut();
  ASSERT_EQ(relays.eventsA.wait(1).size(), 1u);
  ASSERT_EQ(relays.eventsB.wait(1).size(), 1u);
  EXPECT_TRUE(test::writeAll(relays.endA(), "while paused"));
  relays.resume();
  EXPECT_EQ(test::readExactly(relays.endB(), 12), "while paused");
  crosses(relays.endB(), relays.endA(), "b");
  crosses(relays.endA(), relays.endB(), "after");
}

// The server's daemon stops in the middle of both streams, leaving its
// relay's kernel side and memory to a keeper, and a new process takes the
// session over from them: after the resumption each kernel has the other's
// whole stream, nothing lost and nothing twice.
TEST_P(ResumableRelayModeTest, ASessionTakenOverByANewProcessLosesNothing) {
  const test::RelayMode mode = GetParam();
  test::StreamPair kernelA = test::unixPair(), kernelB = test::unixPair();
  test::StreamPair network = test::unixPair();
  test::RelayEvents eventsA, eventsB, eventsTaken;
  auto relayA = std::make_unique<ResumableRelay>(kernelA.releaseB(), network.releaseA(),
                                                 options(mode, RelayRole::kServer),
                                                 eventsA.handlers(), limits());
  ResumableRelay relayB(kernelB.releaseB(), network.releaseB(), options(mode, RelayRole::kClient),
                        eventsB.handlers(), limits());
  const std::string there = test::randomBytes(3 << 20, 4);
  const std::string back = test::compressibleBytes(2 << 20, 5);
  bool sentThere = false, sentBack = false;
  std::thread writerA([&] { sentThere = test::writeAll(kernelA.a, there); });
  std::thread writerB([&] { sentBack = test::writeAll(kernelB.a, back); });
  std::string arrived = test::readExactly(kernelB.a, there.size() / 3);
  std::string returned = test::readExactly(kernelA.a, back.size() / 3);

  // What the keeper holds: copies of the kernel side and of the memory.
  const int keptKernelSide = ::dup(relayA->kernelSide());
  const int keptMemory = ::dup(relayA->memory().fd());
  relayA.reset();
  ASSERT_EQ(eventsB.wait(1).size(), 1u);
  ResumableRelay taken(keptKernelSide, SessionMemory::adopt(keptMemory), eventsTaken.handlers(),
                       limits());

  test::StreamPair fresh = test::unixPair();
  const std::uint64_t receivedTaken = taken.detach();
  const std::uint64_t receivedB = relayB.detach();
  taken.resume(fresh.releaseA(), options(mode, RelayRole::kServer, true), receivedB);
  relayB.resume(fresh.releaseB(), options(mode, RelayRole::kClient, true), receivedTaken);

  arrived += test::readExactly(kernelB.a, there.size() - arrived.size());
  returned += test::readExactly(kernelA.a, back.size() - returned.size());
  writerA.join();
  writerB.join();
  EXPECT_TRUE(sentThere && sentBack);
  EXPECT_TRUE(arrived == there) << arrived.size() << " of " << there.size() << " bytes there";
  EXPECT_TRUE(returned == back) << returned.size() << " of " << back.size() << " bytes back";
  EXPECT_TRUE(eventsA.wait(0).empty());
  EXPECT_TRUE(eventsTaken.wait(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ResumableRelayModeTest, testing::ValuesIn(test::kEveryRelayMode),
                         test::relayModeName);

struct DeliberateEnd {
  const char* name;
  std::function<void(ResumablePair&)> end;
  std::string whyA;
};

class ResumableRelayEndTest : public testing::TestWithParam<DeliberateEnd> {};

// An end on one side ends the other at once, after what came before, and
// neither pauses.
TEST_P(ResumableRelayEndTest, EndsBothSidesWithoutAPause) {
  ResumablePair relays({Compression::kLz4, true});
  const std::string last = test::compressibleBytes(300000, 3);
  ASSERT_TRUE(test::writeAll(relays.endA(), last));
  EXPECT_TRUE(test::readExactly(relays.endB(), last.size()) == last);
  GetParam().end(relays);
  EXPECT_EQ(relays.eventsA.wait(1), Strings{"ended: " + GetParam().whyA});
  EXPECT_EQ(relays.eventsB.wait(1), Strings{"ended: the peer ended the session"});
  bool ended = false;
  EXPECT_EQ(test::readToEnd(relays.endB(), ended), "");
  EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ResumableRelayEndTest,
    testing::Values(
        DeliberateEnd{"OwnerEnds", [](ResumablePair& relays) { relays.relayA().end(); },
                      "stopped"},
        DeliberateEnd{"KernelSideCloses",
                      [](ResumablePair& relays) { ::shutdown(relays.endA(), SHUT_RDWR); },
                      "the kernel side closed"}),
    [](const testing::TestParamInfo<DeliberateEnd>& info) { return info.param.name; });

// The test as the client's relay, speaking the frames itself.
class PeerSide : private ControlFrameListener {
 public:
  PeerSide(int network, const RelayKey& receive, const RelayKey& send)
      : network_(network), decoder_(&receive, this), encoder_(Compression::kNone, &send) {}

  // Reads until `size` stream bytes arrived, and returns them.
  std::string stream(size_t size) {
    while (plain_.size() < size && readMore()) {
    }
    const std::string taken = plain_.substr(0, size);
    plain_.erase(0, taken.size());
    return taken;
  }
  // Reads until the next ack arrived, and returns its count (all ones when
  // none came).
  std::uint64_t ack() {
    while (acks_.empty() && readMore()) {
    }
    if (acks_.empty()) return ~std::uint64_t{0};
    const std::uint64_t received = acks_.front();
    acks_.erase(acks_.begin());
    return received;
  }
  std::string data(const std::string& plain) { return test::encodeFrames(encoder_, plain); }
  std::string ackFrame(std::uint64_t received) {
    unsigned char payload[rf::kAckPayloadBytes];
    for (int i = 0; i < 8; ++i) payload[i] = static_cast<unsigned char>(received >> (56 - 8 * i));
    std::string frame(rf::maxFrameBytes(sizeof payload), '\0');
    frame.resize(encoder_.encodeControl(rf::kAck, payload, sizeof payload,
                                        reinterpret_cast<unsigned char*>(frame.data())));
    return frame;
  }

 private:
  void ackReceived(std::uint64_t received) override { acks_.push_back(received); }
  void endReceived() override {}

  bool readMore() {
    char buffer[65536];
    const ssize_t count = ::read(network_, buffer, sizeof buffer);
    if (count <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(count));
    size_t used = 0;
    plain_ += test::decodeFrames(decoder_, pending_, &used);
    pending_.erase(0, used);
    return true;
  }

  const int network_;
  FrameDecoder decoder_;
  FrameEncoder encoder_;
  std::string pending_;
  std::string plain_;
  std::vector<std::uint64_t> acks_;
};

// One encrypted relay (the server) between the test's kernel end and the
// test as its peer.
class ResumableRelaySideTest : public testing::Test {
 protected:
  void start(std::chrono::milliseconds silence = 60s) {
    relay_ = std::make_unique<ResumableRelay>(
        kernel_.releaseB(), network_.releaseA(),
        options({Compression::kNone, true}, RelayRole::kServer), events_.handlers(),
        limits(silence));
  }
  // Detaches and resumes over `fresh` with the fresh keys.
  ResumableRelay::Replayed resume(test::StreamPair& fresh, std::uint64_t peerReceived) {
    relay_->detach();
    return relay_->resume(fresh.releaseA(),
                          options({Compression::kNone, true}, RelayRole::kServer, true),
                          peerReceived);
  }

  test::StreamPair kernel_ = test::unixPair();
  test::StreamPair network_ = test::unixPair();
  PeerSide peer_{network_.b, kFirstServerKey, kFirstClientKey};
  test::RelayEvents events_;
  std::unique_ptr<ResumableRelay> relay_;
};

// The resumed connection replays from what the peer says it has, under the
// new keys from frame number 0; frames under the old keys no longer open.
TEST_F(ResumableRelaySideTest, ResumeReplaysFromThePeersCountUnderFreshKeys) {
  start();
  ASSERT_TRUE(test::writeAll(kernel_.a, "0123456789"));
  EXPECT_EQ(peer_.stream(10), "0123456789");
  test::StreamPair fresh = test::unixPair();
  EXPECT_EQ(resume(fresh, 4).bytes, 6u);
  PeerSide freshPeer(fresh.b, kFreshServerKey, kFreshClientKey);
  EXPECT_EQ(freshPeer.stream(6), "456789");
  ASSERT_TRUE(test::writeAll(fresh.b, freshPeer.data("reply")));
  EXPECT_EQ(test::readExactly(kernel_.a, 5), "reply");
  ASSERT_TRUE(test::writeAll(fresh.b, peer_.data("stale key")));
  EXPECT_EQ(events_.wait(1),
            Strings{"paused: a frame from the network failed authentication: it was altered, or "
                    "the peer uses other keys"});
}

// An ack goes out as soon as the connection is up, then every second with
// the count so far; a peer that sends nothing for the silence time is given
// up.
TEST_F(ResumableRelaySideTest, AcksGoOutAsHeartbeatsAndSilencePauses) {
  start(1500ms);
  ASSERT_TRUE(test::writeAll(network_.b, peer_.data("OP_REP_IMPORT")));
  EXPECT_EQ(test::readExactly(kernel_.a, 13), "OP_REP_IMPORT");
  EXPECT_EQ(peer_.ack(), 0u);
  EXPECT_EQ(peer_.ack(), 13u);
  EXPECT_EQ(events_.wait(1), Strings{"paused: nothing arrived from the peer for 1500 ms"});
}

struct PeerTrouble {
  const char* name;
  std::function<void(PeerSide&, int network)> cause;
  std::string why;
};

class ResumableRelayTroubleTest : public ResumableRelaySideTest,
                                  public testing::WithParamInterface<PeerTrouble> {};

// What breaks the connection pauses the session: the kernel side stays, and
// what it sends in the meantime goes out after the resumption.
TEST_P(ResumableRelayTroubleTest, PausesAndGoesOnAfterAResumption) {
  start();
  GetParam().cause(peer_, network_.b);
  EXPECT_EQ(events_.wait(1), Strings{"paused: " + GetParam().why});
  ASSERT_TRUE(test::writeAll(kernel_.a, "CMD_SUBMIT"));
  test::StreamPair fresh = test::unixPair();
  resume(fresh, 0);
  PeerSide freshPeer(fresh.b, kFreshServerKey, kFreshClientKey);
  EXPECT_EQ(freshPeer.stream(10), "CMD_SUBMIT");
  EXPECT_EQ(events_.wait(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, ResumableRelayTroubleTest,
    testing::Values(
        PeerTrouble{"CorruptedFrame",
                    [](PeerSide& peer, int network) {
                      std::string frame = peer.data("RET_SUBMIT");
                      frame[6] ^= 0x01;
                      test::writeAll(network, frame);
                    },
                    "a frame from the network failed authentication: it was altered, or the "
                    "peer uses other keys"},
        PeerTrouble{"AckBeyondSent",
                    [](PeerSide& peer, int network) {
                      test::writeAll(network, peer.ackFrame(1000));
                    },
                    "the peer acknowledged 1000 bytes, more than the 0 sent"},
        PeerTrouble{"ClosedWithoutEnd",
                    [](PeerSide&, int network) { ::shutdown(network, SHUT_WR); },
                    "the peer closed the connection"},
        PeerTrouble{"UnknownFrame",
                    [](PeerSide&, int network) { test::writeAll(network, test::frameHeader(0x12, 0)); },
                    "a frame from the network has the unknown type 0x12"}),
    [](const testing::TestParamInfo<PeerTrouble>& info) { return info.param.name; });

struct OutOfRange {
  const char* name;
  std::uint64_t peerReceived;
  std::string error;
};

class ResumableRelayRangeTest : public ResumableRelaySideTest,
                                public testing::WithParamInterface<OutOfRange> {};

// Sent: 10 bytes, of which the peer acknowledged 4.
TEST_P(ResumableRelayRangeTest, RefusesAPeerCountOutsideWhatWasSent) {
  start();
  ASSERT_TRUE(test::writeAll(kernel_.a, "0123456789"));
  EXPECT_EQ(peer_.stream(10), "0123456789");
  // The data after the ack arrives only once the ack was taken.
  ASSERT_TRUE(test::writeAll(network_.b, peer_.ackFrame(4)));
  ASSERT_TRUE(test::writeAll(network_.b, peer_.data("x")));
  EXPECT_EQ(test::readExactly(kernel_.a, 1), "x");
  test::StreamPair refused = test::unixPair();
  try {
    resume(refused, GetParam().peerReceived);
    FAIL() << "accepted";
  } catch (const RelayError& error) {
    EXPECT_EQ(error.what(), GetParam().error);
  }
  bool ended = false;
  EXPECT_EQ(test::readToEnd(refused.b, ended), "");
  EXPECT_TRUE(ended) << "the refused connection is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ResumableRelayRangeTest,
    testing::Values(
        OutOfRange{"BeforeAcknowledged", 3,
                   "the peer has received 3 bytes, fewer than the 4 it acknowledged"},
        OutOfRange{"BeyondSent", 11, "the peer has received 11 bytes, more than the 10 sent"}),
    [](const testing::TestParamInfo<OutOfRange>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
