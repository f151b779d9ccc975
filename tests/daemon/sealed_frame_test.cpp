/*
 * Checks the sealing of messages into frames and their opening at the other end. A frame is a
 * four-byte length, then the encrypted message with its tag. FrameSealer and FrameOpener each
 * count frames to get the nonce, so both must start at the same count and handle the same frames
 * in the same order. Most tests break that agreement in one way, by a changed, cut, repeated,
 * skipped or reflected frame, and expect a PeerError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "peer/frame_opener.h"
#include "peer/frame_sealer.h"
#include "peer/peer_error.h"
#include "peer_vectors.h"

namespace lumaportd {
namespace {

using test::fromHex;
using test::toHex;

Secret<32> keyFromHex(const char* hex) {
  const std::string bytes = fromHex(hex);
  Secret<32> key;
  // Copies 32 bytes whatever the length of the text, so `hex` must hold at least 64 digits.
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

const std::string kList = R"({"type":"list"})";

std::string header(std::uint32_t length) {
  // The highest byte goes first: 65552, which is 0x00010010, becomes the bytes 00 01 00 10.
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

// Opens `frame` as a reader of a stream would: the header, then as many
// bytes as it announces (zeros where the frame has fewer).
std::string openFrame(FrameOpener& opener, const std::string& frame) {
  // bodySize can throw, so a bad length is refused before any of the body is taken.
  const std::size_t size = opener.bodySize(frame.substr(0, peer::kFrameHeaderSize));
  std::string body = frame.substr(peer::kFrameHeaderSize, size);
  body.resize(size, '\0');
  return opener.open(body);
}

void expectFrameError(FrameOpener& opener, const std::string& frame, const std::string& text) {
  try {
    const std::string plaintext = openFrame(opener, frame);
    ADD_FAILURE() << "opened " << toHex(frame) << " as " << plaintext;
  } catch (const PeerError& error) {
    EXPECT_EQ(error.reason(), PeerError::Reason::kFrame);
    EXPECT_EQ(error.what(), text) << toHex(frame);
  }
}

const std::string kForged =
    "the peer sent a frame that does not authenticate (damaged, forged, replayed or out of "
    "order)";

class SealedFrameTest : public testing::Test {
 protected:
  Secret<32> clientSend_ = keyFromHex(test::vector::kClientSend);
  Secret<32> clientReceive_ = keyFromHex(test::vector::kClientReceive);
  FrameSealer sealer_{clientSend_};
  // Made with the sealer's key, so this is the server's end of the client's frames.
  FrameOpener opener_{clientSend_};
};

TEST_F(SealedFrameTest, FramesAreTheDocumentedBytes) {
  EXPECT_EQ(toHex(sealer_.seal(kList)), test::vector::kListFrame0);
  // The same message sealed again gives other bytes, because the counter has moved on. The order
  // of these two calls matters.
  EXPECT_EQ(toHex(sealer_.seal(kList)), test::vector::kListFrame1);
  FrameSealer server(clientReceive_);
  EXPECT_EQ(toHex(server.seal("")), test::vector::kEmptyServerFrame0);
}

TEST_F(SealedFrameTest, OpensFramesOfEverySizeInOrder) {
  // One sealer and one opener serve all the sizes, so this also shows their counters staying in
  // step. The last size is the largest allowed.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, peer::kMaxPlaintext}) {
    const std::string plaintext(size, static_cast<char>('a' + size % 26));
    const std::string frame = sealer_.seal(plaintext);
    EXPECT_EQ(frame.size(), peer::kFrameHeaderSize + size + peer::kTagSize);
    EXPECT_EQ(openFrame(opener_, frame), plaintext);
  }
}

TEST_F(SealedFrameTest, RefusesAMessageLargerThanAFrame) {
  EXPECT_THROW(sealer_.seal(std::string(peer::kMaxPlaintext + 1, 'x')), std::length_error);
}

TEST_F(SealedFrameTest, EveryFlippedBitIsRefused) {
  const std::string frame = fromHex(test::vector::kListFrame0);
  // The header's bits are flipped too. A changed length is either out of limits or gives the
  // cipher a body that is cut short or padded with zeros. For example, bit 9 is the second lowest
  // bit of the second byte.
  for (std::size_t bit = 0; bit < 8 * frame.size(); ++bit) {
    std::string changed = frame;
    changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
    try {
      const std::string plaintext = openFrame(opener_, changed);
      ADD_FAILURE() << "bit " << bit << " flipped, opened as " << plaintext;
    } catch (const PeerError& error) {
      EXPECT_EQ(error.reason(), PeerError::Reason::kFrame);
    }
  }
  // The refusals did not use up a nonce: the opener still expects frame 0 and opens it.
  EXPECT_EQ(openFrame(opener_, frame), kList);
}

// A frame cut anywhere and given a header that matches what is left, so that
// it reaches the cipher: too short to hold a tag, or not authentic.
TEST_F(SealedFrameTest, EveryCutOffLengthIsRefused) {
  const std::string frame = fromHex(test::vector::kListFrame0);
  const std::string body = frame.substr(peer::kFrameHeaderSize);
  // The message has 15 bytes and the tag 16, so the body has 31. Lengths 0 to 15 are refused as
  // too short and 16 to 30 reach the cipher and fail there. The full length is left out, as it is
  // the good frame.
  for (std::size_t length = 0; length < body.size(); ++length) {
    expectFrameError(opener_, header(static_cast<std::uint32_t>(length)) + body.substr(0, length),
                     length < peer::kTagSize
                         ? "the peer sent a frame of " + std::to_string(length) +
                               " bytes; a sealed frame holds 16 to 65552"
                         : kForged);
  }
  EXPECT_EQ(openFrame(opener_, frame), kList);
}

TEST_F(SealedFrameTest, LengthsOutsideTheLimitsAreRefusedFromTheHeader) {
  struct Case {
    std::uint32_t length;
    bool accepted;
  };
  // The cases sit on both sides of each limit. The upper one is the largest message, 65536 bytes,
  // plus the 16 of the tag.
  for (const Case& c : {Case{0, false}, Case{15, false}, Case{16, true}, Case{65552, true},
                        Case{65553, false}, Case{0xFFFFFFFF, false}}) {
    FrameOpener opener(clientSend_);
    if (c.accepted) {
      EXPECT_EQ(opener.bodySize(header(c.length)), c.length);
      continue;
    }
    try {
      opener.bodySize(header(c.length));
      ADD_FAILURE() << c.length << " accepted";
    } catch (const PeerError& error) {
      EXPECT_EQ(error.what(), "the peer sent a frame of " + std::to_string(c.length) +
                                  " bytes; a sealed frame holds 16 to 65552");
    }
  }
}

TEST_F(SealedFrameTest, ARepeatedFrameIsRefused) {
  const std::string frame = sealer_.seal(kList);
  EXPECT_EQ(openFrame(opener_, frame), kList);
  // The frame was sealed with nonce 0 and the opener has moved on to 1, so the tag no longer fits.
  expectFrameError(opener_, frame, kForged);
}

TEST_F(SealedFrameTest, FramesOutOfOrderAreRefused) {
  // This frame is thrown away, as if lost, so the next one carries nonce 1 while the opener
  // expects 0.
  sealer_.seal(kList);
  const std::string second = sealer_.seal(kList);
  expectFrameError(opener_, second, kForged);
}

// The other direction's key: a frame sent back to its sender does not open.
TEST_F(SealedFrameTest, AFrameReflectedToItsSenderIsRefused) {
  FrameOpener ownDirection(clientReceive_);
  expectFrameError(ownDirection, sealer_.seal(kList), kForged);
}

TEST_F(SealedFrameTest, NoFrameIsSealedOrOpenedPastTheLastNonce) {
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // Both start at the highest count, since getting there frame by frame is out of reach. That last
  // nonce may still be used once.
  FrameSealer sealer(clientSend_, last);
  FrameOpener opener(clientSend_, last);
  const std::string frame = sealer.seal(kList);
  EXPECT_EQ(openFrame(opener, frame), kList);
  try {
    sealer.seal(kList);
    ADD_FAILURE() << "sealed past the last nonce";
  } catch (const PeerError& error) {
    EXPECT_STREQ(error.what(),
                 "every nonce of this connection is used: it cannot seal another frame");
  }
  // Were the counter to wrap, the first frame of the connection would open again.
  FrameSealer first(clientSend_);
  // The text is not that of a forged frame: the opener refuses because its count has run out,
  // whatever the frame holds.
  expectFrameError(opener, first.seal(kList),
                   "the peer sent a frame after the last nonce of this connection");
}

}  // namespace
}  // namespace lumaportd
