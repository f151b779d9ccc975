/*
 * Checks the relay's framing from both sides: what FrameEncoder writes is read back by
 * FrameDecoder, split by a small separate parser, compared with fixed bytes, or opened directly
 * with libsodium, LZ4 and zstd. A frame is one type byte, a three-byte length and a payload that
 * may be compressed and then sealed. Encoder and decoder each number the sealed frames, so a pair
 * must start together and handle the same frames in the same order. Further tests feed in damaged,
 * oversized, replayed and misplaced frames and expect a RelayError with an exact reason, and the
 * last ones cover the ack and end control frames.
 */
#include <lz4.h>
#include <sodium.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "datapath/frame_decoder.h"
#include "datapath/frame_encoder.h"
#include "datapath/relay_error.h"
#include "frame_streams.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

namespace rf = relay_format;

// Consecutive bytes from `first`, so keys made from different values differ in every position.
RelayKey key(unsigned char first) {
  RelayKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(first + i);
  return key;
}

unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// The payload is kept as sent, still compressed and with any tag at its end. The header is kept as
// raw bytes because a sealed frame authenticates them as additional data.
struct Frame {
  unsigned type;
  std::string header;
  std::string payload;
};

// The frames as doc/data_relay.md describes them, read without the decoder.
std::vector<Frame> splitFrames(const std::string& stream) {
  // An incomplete frame at the end is left out without an error, so callers check the number of
  // frames they get.
  std::vector<Frame> frames;
  size_t at = 0;
  while (stream.size() - at >= rf::kHeaderBytes) {
    const auto* header = reinterpret_cast<const unsigned char*>(stream.data() + at);
    // Big-endian: the length bytes 01 00 00 give 65536, the most an unsealed frame may hold.
    const size_t length = size_t{header[1]} << 16 | size_t{header[2]} << 8 | header[3];
    if (stream.size() - at - rf::kHeaderBytes < length) break;
    frames.push_back({header[0], stream.substr(at, rf::kHeaderBytes),
                      stream.substr(at + rf::kHeaderBytes, length)});
    at += rf::kHeaderBytes + length;
  }
  return frames;
}

class FrameRoundTripTest : public testing::TestWithParam<test::RelayMode> {};

TEST_P(FrameRoundTripTest, EverySizeAndKindComesBackAndNeverGrowsBeyondHeaderAndTag) {
  const test::RelayMode mode = GetParam();
  const RelayKey secret = key(9);
  FrameEncoder encoder(mode.compression, mode.encrypt ? &secret : nullptr);
  FrameDecoder decoder(mode.encrypt ? &secret : nullptr);
  const size_t overhead = rf::kHeaderBytes + (mode.encrypt ? rf::kTagBytes : 0);
  const std::function<std::string(size_t)> kinds[] = {
      [](size_t size) { return test::randomBytes(size, 1); },
      [](size_t size) { return test::compressibleBytes(size, 2); },
      [](size_t size) { return std::string(size, '\0'); }};
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t size : {1, 2, 1000, 65535, 65536, 65537, 300000}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(size) + " bytes");
      const std::string plain = kinds[kind](size);
      const std::string stream = test::encodeFrames(encoder, plain);
      // One decoder for the whole test: the frame counters run on.
      EXPECT_TRUE(test::decodeFrames(decoder, stream) == plain);
      const std::vector<Frame> frames = splitFrames(stream);
      // Rounds up: 65536 bytes make one block, 65537 make two and 300000 make five.
      const size_t blocks = (size + rf::kMaxBlockBytes - 1) / rf::kMaxBlockBytes;
      ASSERT_EQ(frames.size(), blocks);
      EXPECT_LE(stream.size(), size + blocks * overhead);
      // Kind 0 is random bytes, which do not shrink, so its blocks are expected raw in every mode.
      const bool compresses = kind > 0 && mode.compression != Compression::kNone;
      const unsigned compressed = mode.compression == Compression::kLz4 ? rf::kLz4 : rf::kZstd;
      for (size_t i = 0; i < frames.size(); ++i) {
        // Blocks too small to shrink go raw.
        const size_t block = std::min(rf::kMaxBlockBytes, size - i * rf::kMaxBlockBytes);
        // The second block of 65537 bytes holds a single byte and stays raw, while the fifth of
        // 300000 holds 37856 and is compressed. None of the sizes leaves a block of 3 to 999
        // bytes, so the 1000 here only separates the two cases and is not the encoder's own limit.
        EXPECT_EQ(frames[i].type, compresses && block >= 1000 ? compressed : unsigned{rf::kRaw})
            << i;
      }
      if (compresses && size >= 65536) {
        EXPECT_LT(stream.size(), size / 2);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameRoundTripTest, testing::ValuesIn(test::kEveryRelayMode),
                         test::relayModeName);

// A governed encoder whose link turns slow and then fast again switches from
// raw blocks to compressed ones and back within one stream; the peer decodes
// it exactly, whatever it agreed.
class GovernedStreamTest : public testing::TestWithParam<test::RelayMode> {};

TEST_P(GovernedStreamTest, SwitchingModesDecodesExactly) {
  const test::RelayMode mode = GetParam();
  const RelayKey secret = key(4);
  // Each look at the clock moves it on, so compressing a block takes time.
  CompressionGovernor::Clock::time_point now{};
  // The loop below moves the same `now`, so the governor sees compression time and the pace of the
  // link on one clock.
  CompressionGovernor governor([&now] { return now += std::chrono::microseconds(50); });
  FrameEncoder encoder(mode.compression, mode.encrypt ? &secret : nullptr, &governor);
  FrameDecoder decoder(mode.encrypt ? &secret : nullptr);
  constexpr int kBlocks = 200;
  std::string plain;
  std::string stream;
  unsigned seed = 1;
  std::vector<std::string> kinds;  // per phase, 'r' or 'c' per block
  for (bool slowLink : {false, true, false}) {
    kinds.emplace_back();
    for (int block = 0; block < kBlocks; ++block) {
      const std::string bytes = test::compressibleBytes(rf::kMaxBlockBytes, seed++);
      const std::string frames = test::encodeFrames(encoder, bytes);
      plain += bytes;
      stream += frames;
      // One full block makes one frame, so the first byte is the type of the whole block.
      kinds.back() += frames[0] == rf::kRaw ? 'r' : 'c';
      // A slow link keeps the socket full for a while after each frame; a
      // fast one takes it at once.
      governor.wrote(frames.size(), slowLink);
      // A raw block in 2 ms is about 33 MB/s, in 20 ms about 3.3 MB/s. The time is the same for a
      // compressed frame, however short it is.
      now += std::chrono::milliseconds(slowLink ? 20 : 2);
      if (slowLink) governor.writable();
    }
  }
  EXPECT_TRUE(test::decodeFrames(decoder, stream) == plain);
  const auto compressed = [](const std::string& blocks) {
    return std::count(blocks.begin(), blocks.end(), 'c');
  };
  // Raw but for a few samples, compressed, then raw again.
  EXPECT_LE(compressed(kinds[0]), 10) << kinds[0];
  EXPECT_GE(compressed(kinds[1]), kBlocks - 10) << kinds[1];
  // Only the last 100 of the 200 blocks are counted, which leaves the governor the first half of
  // the phase to notice that the link is fast again.
  EXPECT_LE(compressed(kinds[2].substr(kBlocks / 2)), 5) << kinds[2];
}

// The modes that compress: all but the first two.
INSTANTIATE_TEST_SUITE_P(Modes, GovernedStreamTest,
                         testing::ValuesIn(test::kEveryRelayMode + 2,
                                           std::end(test::kEveryRelayMode)),
                         test::relayModeName);

TEST(FrameLayoutTest, RawFrameIsTypeLengthAndTheBytes) {
  FrameEncoder encoder(Compression::kLz4, nullptr);
  // The explicit length 9 is needed because the literal begins with zero bytes and would otherwise
  // end at the first one. The type is raw although the encoder has LZ4, as five bytes do not
  // shrink.
  EXPECT_EQ(test::encodeFrames(encoder, "hello"), std::string("\0\0\0\5hello", 9));
}

// Steps three characters per byte, two digits and a space. The last byte needs its space too, or
// `at` would step over the terminating zero.
std::string fromHex(const char* hex) {
  std::string bytes;
  for (const char* at = hex; *at; at += 3) {
    bytes += static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16));
  }
  return bytes;
}

// The example in doc/data_relay.md.
TEST(FrameLayoutTest, SealedFramesAreTheDocumentedExample) {
  const RelayKey secret = key(0);
  FrameEncoder encoder(Compression::kZstd, &secret);
  // The header stays readable under encryption: type 00 is raw, and the length 0x15 is 21, five
  // bytes of text and 16 of tag.
  EXPECT_EQ(test::encodeFrames(encoder, "hello"),
            fromHex("00 00 00 15 70 DD 2E 5D C2 AA 4C 08 9A 7C 71 C0 36 92 C9 6C B9 04 87 4A 0E "));
  // Must come from the same encoder, right after "hello": the text is sealed as frame 1, and a
  // fresh encoder would number it 0 and give other bytes.
  EXPECT_EQ(test::encodeFrames(encoder, "world!"),
            fromHex("00 00 00 16 E8 38 81 33 D1 0B 18 25 51 13 FF 7B D0 D8 81 22 6E F3 55 CD 5D "
                    "19 "));
}

// What a second implementation would do with doc/data_relay.md alone:
// compress, then seal under nonce 0^4 || counter (little-endian) with the
// header as additional data.
TEST(FrameLayoutTest, SealedFramesOpenWithTheDocumentedNonceAndAdditionalData) {
  // libsodium is called directly below. sodium_init returns 1 when it was already initialised,
  // which is as good as 0; only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  const RelayKey secret = key(0x42);
  const std::string first = test::compressibleBytes(65536, 3);
  const std::string second = test::compressibleBytes(5000, 4);
  for (Compression compression : {Compression::kLz4, Compression::kZstd}) {
    FrameEncoder encoder(compression, &secret);
    // The 70536 bytes split into blocks of 65536 and 5000, just where `first` ends, so each frame
    // can be compared with one of the texts.
    const std::vector<Frame> frames = splitFrames(test::encodeFrames(encoder, first + second));
    ASSERT_EQ(frames.size(), 2u);
    for (std::uint64_t counter = 0; counter < 2; ++counter) {
      const Frame& frame = frames[counter];
      EXPECT_EQ(frame.type, compression == Compression::kLz4 ? rf::kLz4 : rf::kZstd);
      unsigned char nonce[12] = {};
      // Counter 1 gives the nonce 00 00 00 00 01 00 00 00 00 00 00 00.
      for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter >> (8 * i));
      std::string opened(frame.payload.size() - rf::kTagBytes, '\0');
      ASSERT_EQ(
          crypto_aead_chacha20poly1305_ietf_decrypt(
              bytes(opened), nullptr, nullptr,
              reinterpret_cast<const unsigned char*>(frame.payload.data()), frame.payload.size(),
              reinterpret_cast<const unsigned char*>(frame.header.data()), frame.header.size(),
              nonce, secret.data()),
          0);
      std::string plain(rf::kMaxBlockBytes, '\0');
      const size_t size =
          compression == Compression::kLz4
              ? static_cast<size_t>(LZ4_decompress_safe(opened.data(), plain.data(),
                                                        static_cast<int>(opened.size()),
                                                        static_cast<int>(plain.size())))
              : ZSTD_decompress(plain.data(), plain.size(), opened.data(), opened.size());
      // Both libraries report an error as a value that is huge as a size_t, so a failed
      // decompression makes resize throw and the test fails here.
      plain.resize(size);
      EXPECT_TRUE(plain == (counter == 0 ? first : second));
    }
  }
}

TEST(FrameDecoderTest, EveryCutOffYieldsTheWholeFramesAndWaitsForTheRest) {
  const RelayKey secret = key(7);
  FrameEncoder encoder(Compression::kLz4, &secret);
  const std::string plain = test::compressibleBytes(300, 5);
  // Three frames, of 200 bytes (compressed), 1 byte (raw) and 99 bytes.
  std::string stream;
  std::vector<size_t> ends;
  std::vector<size_t> plainEnds;
  for (size_t end : {200, 201, 300}) {
    const size_t begin = plainEnds.empty() ? 0 : plainEnds.back();
    // Each piece gets a call of its own, since bytes passed together would share one frame.
    stream += test::encodeFrames(encoder, plain.substr(begin, end - begin));
    ends.push_back(stream.size());
    plainEnds.push_back(end);
  }
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    // A new decoder for each cut, because the stream starts at frame 0 every time.
    FrameDecoder decoder(&secret);
    size_t used = 0;
    const std::string decoded = test::decodeFrames(decoder, stream.substr(0, cut), &used);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    // A cut inside the second frame gives whole = 1, so `used` must be ends[0] and the output the
    // first 200 bytes: a partial frame is neither consumed nor handed on.
    EXPECT_EQ(used, whole ? ends[whole - 1] : 0) << "cut at " << cut;
    EXPECT_EQ(decoded, plain.substr(0, whole ? plainEnds[whole - 1] : 0)) << "cut at " << cut;
  }
}

TEST(FrameDecoderTest, EveryFlippedBitOfASealedFrameIsRefused) {
  const RelayKey secret = key(11);
  FrameEncoder encoder(Compression::kNone, &secret);
  const std::string frame = test::encodeFrames(encoder, "CMD_SUBMIT seqnum 7 ep 1 out");
  // Bytes after the frame, so that a longer length finds something to read.
  const std::string after(rf::maxFrameBytes(rf::kMaxBlockBytes), '\0');
  // The header's bits are flipped too. The length is 28 + 16 = 44, or 0x2c: flipping 0x20 leaves
  // 12, shorter than the tag; flipping 0x80 gives 172, which takes in zeros from `after` and
  // breaks the tag; flipping the lowest bit of the top byte gives 65580, over the limit.
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    std::string damaged = frame + after;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    FrameDecoder decoder(&secret);
    EXPECT_THROW(test::decodeFrames(decoder, damaged), RelayError) << "bit " << bit;
  }
}

// One refused input. `stream` builds the bytes when the test runs, `sealed` decides whether the
// decoder gets a key, and `error` is the whole message expected. `name` ends up in the test's
// name, so it must be unique and made of letters, digits or underscores.
struct BadInput {
  const char* name;
  std::function<std::string()> stream;
  bool sealed;
  std::string error;
};

// A valid LZ4 block, or zstd frame, of one byte more than a frame may hold.
std::string lz4Bomb() {
  const std::string plain(rf::kMaxBlockBytes + 1, 'z');
  std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
  block.resize(static_cast<size_t>(LZ4_compress_default(
      plain.data(), block.data(), static_cast<int>(plain.size()), static_cast<int>(block.size()))));
  // Equal bytes shrink to far less than 65536, so the header's length is within the limit and the
  // excess shows only on decompression.
  return test::frameHeader(rf::kLz4, block.size()) + block;
}

std::string zstdBomb() {
  const std::string plain(rf::kMaxBlockBytes + 1, 'z');
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 1));
  return test::frameHeader(rf::kZstd, frame.size()) + frame;
}

// Every call uses a new encoder, so every result is sealed as frame 0. Two in a row therefore act
// as a replay: the decoder opens the first and expects number 1 for the second.
std::string sealed(const std::string& plain, unsigned char keyByte) {
  const RelayKey secret = key(keyByte);
  FrameEncoder encoder(Compression::kNone, &secret);
  return test::encodeFrames(encoder, plain);
}

const char kForged[] =
    "a frame from the network failed authentication: it was altered, or the peer uses other keys";

class FrameDecoderErrorTest : public testing::TestWithParam<BadInput> {};

TEST_P(FrameDecoderErrorTest, BadInputEndsWithItsReason) {
  const BadInput& input = GetParam();
  const RelayKey secret = key(1);
  FrameDecoder decoder(input.sealed ? &secret : nullptr);
  try {
    test::decodeFrames(decoder, input.stream());
    FAIL() << "accepted";
  } catch (const RelayError& error) {
    // Comparing the whole text makes a case fail when its input is refused for some other reason
    // than the one it is about.
    EXPECT_EQ(error.what(), input.error);
  }
}

// The three length cases send a header alone, so the refusal must come before any payload. They
// sit one byte past a limit: 65537 against 65536, 65553 against 65536 + 16 = 65552, and 15 against
// the 16 of the tag. Ack and end count as unknown types here because this decoder was given no
// listener.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FrameDecoderErrorTest,
    testing::Values(
        BadInput{"UnknownType", [] { return test::frameHeader(3, 1) + "x"; }, false,
                 "a frame from the network has the unknown type 0x03"},
        BadInput{"AckOutsideResumableSession",
                 [] { return test::frameHeader(rf::kAck, 8) + std::string(8, '\0'); }, false,
                 "a frame from the network has the unknown type 0x10"},
        BadInput{"EndOutsideResumableSession", [] { return test::frameHeader(rf::kEnd, 0); },
                 false, "a frame from the network has the unknown type 0x11"},
        BadInput{"TooLong", [] { return test::frameHeader(rf::kRaw, 65537); }, false,
                 "a frame from the network is 65537 bytes long, more than the 65536 allowed"},
        BadInput{"SealedTooLong", [] { return test::frameHeader(rf::kRaw, 65553); }, true,
                 "a frame from the network is 65553 bytes long, more than the 65552 allowed"},
        BadInput{"ShorterThanTag", [] { return test::frameHeader(rf::kRaw, 15); }, true,
                 "an encrypted frame from the network is 15 bytes long, shorter than its tag"},
        BadInput{"DamagedLz4", [] { return test::frameHeader(rf::kLz4, 3) + "\xff\xff\xff"; },
                 false, "an LZ4 frame from the network is damaged or holds more than 65536 bytes"},
        BadInput{"OversizedLz4", lz4Bomb, false,
                 "an LZ4 frame from the network is damaged or holds more than 65536 bytes"},
        BadInput{"DamagedZstd",
                 [] { return test::frameHeader(rf::kZstd, 16) + "not a zstd frame"; }, false,
                 "a zstd frame from the network does not decompress: Unknown frame descriptor"},
        BadInput{"OversizedZstd", zstdBomb, false,
                 "a zstd frame from the network does not decompress: Destination buffer is too "
                 "small"},
        BadInput{"OtherKey", [] { return sealed("hello", 2); }, true, kForged},
        BadInput{"Replayed", [] { return sealed("hello", 1) + sealed("hello", 1); }, true, kForged},
        BadInput{"UnsealedForSealedSession",
                 [] { return test::frameHeader(rf::kRaw, 20) + std::string(20, 'a'); }, true,
                 kForged}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// What a resumable session's decoder handed on besides the stream.
class ControlRecorder : public ControlFrameListener {
 public:
  void ackReceived(std::uint64_t received) override {
    events.push_back("ack " + std::to_string(received));
  }
  void endReceived() override { events.push_back("end"); }

  std::vector<std::string> events;
};

std::string control(FrameEncoder& encoder, rf::FrameType type, const std::string& payload) {
  // The buffer has room for the largest frame this payload can make; encodeControl returns the
  // bytes it used, and the frame is cut to that.
  std::string frame(rf::maxFrameBytes(payload.size()), '\0');
  frame.resize(encoder.encodeControl(type, reinterpret_cast<const unsigned char*>(payload.data()),
                                     payload.size(), bytes(frame)));
  return frame;
}

TEST(ControlFrameTest, AckAndEndAreTypeLengthAndPayload) {
  FrameEncoder encoder(Compression::kLz4, nullptr);
  EXPECT_EQ(control(encoder, rf::kAck, fromHex("00 00 00 01 00 00 20 00 ")),
            fromHex("10 00 00 08 00 00 00 01 00 00 20 00 "));
  EXPECT_EQ(control(encoder, rf::kEnd, ""), fromHex("11 00 00 00 "));
}

// Sealed control frames take their turn in the frame numbers: data after
// them opens only when they were counted; nothing after an end is taken.
TEST(ControlFrameTest, SealedControlFramesShareTheNonceSequenceAndEndStops) {
  const RelayKey secret = key(5);
  FrameEncoder encoder(Compression::kZstd, &secret);
  // 70000 bytes take frames 0 and 1, so the ack is frame 2, the next text 3 and the end 4.
  const std::string payload = test::compressibleBytes(70000, 6);
  // One statement each: the frames are numbered in the order they are made.
  std::string before = test::encodeFrames(encoder, payload);
  // The count is eight bytes, big-endian: 00 00 00 00 00 01 00 00 is 65536, as the recorder's "ack
  // 65536" shows.
  before += control(encoder, rf::kAck, fromHex("00 00 00 00 00 01 00 00 "));
  before += test::encodeFrames(encoder, "after the ack");
  before += control(encoder, rf::kEnd, "");
  // Sealed correctly as frame 5, so nothing but the end before it can be why it is not taken.
  const std::string stream = before + test::encodeFrames(encoder, "after the end");
  ControlRecorder recorder;
  FrameDecoder decoder(&secret, &recorder);
  size_t used = 0;
  EXPECT_TRUE(test::decodeFrames(decoder, stream, &used) == payload + "after the ack");
  // Decoding stops right behind the end frame, without an error, and leaves the last frame
  // unconsumed.
  EXPECT_EQ(used, before.size());
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"ack 65536", "end"}));
}

TEST(ControlFrameTest, ControlFramesOfTheWrongLengthAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {test::frameHeader(rf::kAck, 7) + std::string(7, '\0'),
       "an ack frame from the network is 7 bytes long, not 8"},
      {test::frameHeader(rf::kEnd, 1) + "x", "an end frame from the network is 1 bytes long, not 0"}};
  for (const auto& [stream, error] : cases) {
    ControlRecorder recorder;
    // The listener makes the control types known to the decoder, so what is refused here is the
    // length and not the type.
    FrameDecoder decoder(nullptr, &recorder);
    try {
      test::decodeFrames(decoder, stream);
      ADD_FAILURE() << "accepted: " << error;
    } catch (const RelayError& refusal) {
      EXPECT_EQ(refusal.what(), error);
    }
    // The length must be checked before the listener is told, so that its owner never acts on a
    // malformed frame.
    EXPECT_TRUE(recorder.events.empty());
  }
}

}  // namespace
}  // namespace lumaportd
