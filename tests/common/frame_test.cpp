// The frame codec against partial, split, damaged and hostile input.
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "wire/protocol.h"

namespace wire {
namespace {

using Status = FrameDecoder::Status;

// Writes the length as four big-endian bytes, the form in which FrameDecoder reads it: 258 becomes
// 00 00 01 02. Each cast keeps only the low eight bits of its shift, so a size must fit 32 bits to
// survive.
std::string header(size_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
          static_cast<char>(size >> 8), static_cast<char>(size)};
}

// Bypasses encodeFrame, so that bodies it would refuse or could not produce still reach the
// decoder behind a correct length.
std::string rawFrame(const std::string& body) {
  return header(body.size()) + body;
}

// Uses a fresh decoder and calls next once, so the status is that of the first frame only and
// nothing carries over between calls.
Status decodeAll(const std::string& bytes, Message& message) {
  FrameDecoder decoder;
  decoder.feed(bytes.data(), bytes.size());
  return decoder.next(message);
}

// The accented letter takes two bytes and the quotes need JSON escapes, so a length counted in
// characters, or before escaping, would break the frame.
const Message kSample = {{"type", "error"}, {"text", "caf\xC3\xA9 \"x\""}};

TEST(FrameTest, EncodesLengthThenBody) {
  const std::string frame = encodeFrame({{"type", "save"}});
  // The body has 15 bytes, hence 0x0F, and the frame 4 + 15 = 19. The explicit 19 is needed
  // because the literal starts with NUL bytes, at which a plain string constructor would stop.
  EXPECT_EQ(std::string("\0\0\0\x0F{\"type\":\"save\"}", 19), frame);
}

TEST(FrameTest, RoundTrip) {
  Message message;
  EXPECT_EQ(Status::kMessage, decodeAll(encodeFrame(kSample), message));
  EXPECT_EQ(kSample, message);
}

// FF can occur nowhere in UTF-8. It comes back as EF BF BD, the replacement character U+FFFD,
// instead of making the encoder throw.
TEST(FrameTest, InvalidUtf8IsReplacedOnEncoding) {
  Message message;
  ASSERT_EQ(
      Status::kMessage,
      decodeAll(encodeFrame({{"type", "x"}, {"text", "a\xFF"}}), message));
  EXPECT_EQ("a\xEF\xBF\xBD", message["text"]);
}

TEST(FrameTest, EncodingRefusesBodiesOverTheLimit) {
  // The text alone fills the limit, so the JSON syntax around it is what pushes the body over.
  const Message big = {{"type", "x"}, {"text", std::string(kMaxBody, 'a')}};
  EXPECT_THROW(encodeFrame(big), std::length_error);
}

TEST(FrameTest, BodyOfExactlyTheLimitPasses) {
  const std::string prefix = "{\"type\":\"x\",\"pad\":\"";
  // The 2 leaves room for the closing quote and brace, which makes the body exactly kMaxBody bytes
  // long. Together with the oversized header test this pins the limit as inclusive.
  const std::string body =
      prefix + std::string(kMaxBody - prefix.size() - 2, 'a') + "\"}";
  ASSERT_EQ(kMaxBody, body.size());
  Message message;
  EXPECT_EQ(Status::kMessage, decodeAll(rawFrame(body), message));
}

TEST(FrameTest, ByteByByte) {
  const std::string bytes =
      encodeFrame(kSample) + encodeFrame({{"type", "save"}});
  FrameDecoder decoder;
  std::vector<Message> messages;
  // Asking after each single byte makes the decoder stop at every possible point, inside the
  // length as well as inside the body, and resume from what it has buffered.
  for (char byte : bytes) {
    decoder.feed(&byte, 1);
    Message message;
    while (decoder.next(message) == Status::kMessage)
      messages.push_back(message);
  }
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(kSample, messages[0]);
  EXPECT_EQ("save", messages[1]["type"]);
  EXPECT_EQ(0u, decoder.buffered());
}

TEST(FrameTest, EverySplitPositionOfTwoFrames) {
  const std::string bytes =
      encodeFrame(kSample) + encodeFrame({{"type", "save"}});
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size. The
  // cuts between cover a split header, a split body and the exact border of the frames.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    FrameDecoder decoder;
    std::vector<Message> messages;
    Message message;
    decoder.feed(bytes.data(), cut);
    while (decoder.next(message) == Status::kMessage)
      messages.push_back(message);
    decoder.feed(bytes.data() + cut, bytes.size() - cut);
    while (decoder.next(message) == Status::kMessage)
      messages.push_back(message);
    // An ASSERT, because messages[0] below must exist.
    ASSERT_EQ(2u, messages.size()) << cut;
    EXPECT_EQ(kSample, messages[0]);
  }
}

TEST(FrameTest, EveryCutOffLengthNeedsMore) {
  const std::string frame = encodeFrame(kSample);
  // Stops one byte short of the whole frame and starts with no input at all.
  for (size_t length = 0; length < frame.size(); ++length) {
    Message message;
    EXPECT_EQ(Status::kNeedMore, decodeAll(frame.substr(0, length), message))
        << length;
    // An incomplete frame must leave the caller's message untouched, here still null as
    // constructed.
    EXPECT_TRUE(message.is_null());
  }
}

TEST(FrameTest, DamagedBytesNeverCrash) {
  const std::string frame = encodeFrame({{"type", "x"}, {"n", 1}});
  for (size_t i = 0; i < frame.size(); ++i) {
    // Flips the lowest bit, the highest bit and all bits of each byte in turn, the length bytes
    // included.
    for (int mask : {0x01, 0x80, 0xFF}) {
      std::string damaged = frame;
      damaged[i] = static_cast<char>(damaged[i] ^ mask);
      FrameDecoder decoder;
      decoder.feed(damaged.data(), damaged.size());
      Message message;
      const Status status = decoder.next(message);
      // No fixed status can be expected, since some damage still gives valid JSON: '1' with its
      // lowest bit flipped is '0'. What is accepted must still be an object with a string type.
      if (status == Status::kMessage) {
        EXPECT_TRUE(message.is_object());
        EXPECT_TRUE(message["type"].is_string());
      }
    }
  }
}

TEST(FrameTest, OversizedHeaderIsRejectedBeforeTheBody) {
  FrameDecoder decoder;
  // Only seven body bytes follow, so an answer other than kNeedMore shows that the length alone
  // decides.
  const std::string bytes = header(kMaxBody + 1) + "{\"type\"";
  decoder.feed(bytes.data(), bytes.size());
  Message message;
  EXPECT_EQ(Status::kOversized, decoder.next(message));
  EXPECT_EQ(0u, decoder.buffered());
  // The largest length four bytes can hold; read as a signed number it would be -1 and slip under
  // the limit.
  EXPECT_EQ(Status::kOversized, decodeAll(header(0xFFFFFFFF), message));
}

struct BadBody {
  // Becomes part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string body;
};

class FrameMalformedTest : public testing::TestWithParam<BadBody> {};

TEST_P(FrameMalformedTest, IsMalformedAndDropsTheBuffer) {
  FrameDecoder decoder;
  // The good frame behind the bad one shows how much is dropped: after kMalformed the decoder
  // holds nothing and asks for more, instead of going on to the "save" message.
  const std::string bytes =
      rawFrame(GetParam().body) + encodeFrame({{"type", "save"}});
  decoder.feed(bytes.data(), bytes.size());
  Message message;
  EXPECT_EQ(Status::kMalformed, decoder.next(message));
  EXPECT_EQ(0u, decoder.buffered());
  EXPECT_EQ(Status::kNeedMore, decoder.next(message));
}

// Some bodies are no JSON, others are valid JSON that is no object with a string "type".
// DeepNesting is well-formed, but its 100,000 levels must end in a status and not in an exhausted
// stack.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameMalformedTest,
    testing::Values(BadBody{"Empty", ""}, BadBody{"InvalidJson", "{\"type\":"},
                    BadBody{"NotJson", "hello"}, BadBody{"Array", "[\"type\"]"},
                    BadBody{"String", "\"type\""}, BadBody{"Number", "12"},
                    BadBody{"MissingType", "{\"text\":\"x\"}"},
                    BadBody{"NumericType", "{\"type\":1}"},
                    BadBody{"NullType", "{\"type\":null}"},
                    BadBody{"TrailingGarbage", "{\"type\":\"x\"}x"},
                    BadBody{"TwoObjects", "{\"type\":\"x\"}{\"type\":\"y\"}"},
                    BadBody{"InvalidUtf8", "{\"type\":\"\xC3\x28\"}"},
                    BadBody{"Comment", "{\"type\":\"x\"/* c */}"},
                    BadBody{"DeepNesting", std::string(100000, '[') +
                                               std::string(100000, ']')}),
    [](const testing::TestParamInfo<BadBody>& info) {
      return info.param.name;
    });

TEST(FrameTest, ClearDropsPartialInput) {
  FrameDecoder decoder;
  const std::string frame = encodeFrame(kSample);
  // Seven bytes are the whole length and three bytes of the body. If clear kept them, the next
  // frame would be taken for the rest of this body.
  decoder.feed(frame.data(), 7);
  decoder.clear();
  EXPECT_EQ(0u, decoder.buffered());
  const std::string next = encodeFrame({{"type", "save"}});
  decoder.feed(next.data(), next.size());
  Message message;
  ASSERT_EQ(Status::kMessage, decoder.next(message));
  EXPECT_EQ("save", message["type"]);
}

}  // namespace
}  // namespace wire
