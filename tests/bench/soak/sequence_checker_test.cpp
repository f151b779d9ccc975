/*
 * Checks that a stream of numbered records is judged rightly however it is damaged or cut up. The
 * cases build bytes from valid records, damage some of them and compare all four counts; two more
 * tests feed whole streams in pieces. Numbers start at 0, and a gap, a repeat and an unreadable
 * line each have their own counter.
 */
#include "sequence_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soak {
namespace {

std::string records(const std::vector<std::uint64_t>& numbers, const std::string& stream = "up") {
  std::string bytes;
  for (std::uint64_t number : numbers) bytes += SequenceChecker::record(stream, number);
  return bytes;
}

struct StreamCase {
  const char* what;
  std::string bytes;
  std::uint64_t accepted, lost, doubled, corrupted;
};

class SequenceCheckerCases : public testing::TestWithParam<StreamCase> {};

TEST_P(SequenceCheckerCases, CountsEachRecord) {
  const StreamCase& c = GetParam();
  SequenceChecker checker("up");
  checker.feed(c.bytes);
  EXPECT_EQ(checker.accepted(), c.accepted);
  EXPECT_EQ(checker.lost(), c.lost);
  EXPECT_EQ(checker.doubled(), c.doubled);
  EXPECT_EQ(checker.corrupted(), c.corrupted);
  EXPECT_EQ(checker.clean(), c.lost + c.doubled + c.corrupted == 0);
  EXPECT_EQ(checker.firstTrouble().empty(), checker.clean());
}

std::string flipped(std::string bytes, std::size_t at) {
  // Putting in 7, or 8 where a 7 already stands, makes sure that the byte changes.
  bytes[at] = bytes[at] == '7' ? '8' : '7';
  return bytes;
}

// A damaged record counts twice: flipping byte 25 spoils record 1, and record 2 then shows 1 as
// lost. Endless noise is judged in pieces, four for the 200 bytes, and the record after its
// newline is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Streams, SequenceCheckerCases,
    testing::Values(
        StreamCase{"in order", records({0, 1, 2, 3}), 4, 0, 0, 0},
        StreamCase{"one lost", records({0, 1, 3}), 3, 1, 0, 0},
        StreamCase{"three lost at the start", records({3, 4}), 2, 3, 0, 0},
        StreamCase{"one doubled", records({0, 1, 1, 2}), 3, 0, 1, 0},
        StreamCase{"an old one again", records({0, 1, 2, 0}), 3, 0, 1, 0},
        StreamCase{"a digit changed", flipped(records({0, 1, 2}), 25), 2, 1, 0, 1},
        StreamCase{"another stream's record", records({0}) + records({1}, "down"), 1, 0, 0, 1},
        StreamCase{"a newline lost",
                   [] {
                     std::string bytes = records({0, 1, 2, 3});
                     // Records of this stream are 20 bytes long, so byte 39 ends record 1.
                     bytes.erase(39, 1);  // merges records 1 and 2
                     return bytes;
                   }(),
                   2, 2, 0, 1},
        StreamCase{"endless noise", std::string(200, 'x') + "\n" + records({0}), 1, 0, 0, 4}));

TEST(SequenceChecker, TakesBytesInAnyPieces) {
  const std::string bytes = records({0, 1, 2, 3, 4});
  SequenceChecker checker("up");
  for (char byte : bytes) checker.feed(&byte, 1);
  EXPECT_EQ(checker.accepted(), 5u);
  EXPECT_EQ(checker.next(), 5u);
  EXPECT_TRUE(checker.clean());
}

TEST(SequenceChecker, AHalfRecordWaitsForItsRest) {
  const std::string bytes = records({0, 1});
  SequenceChecker checker("up");
  // Record 0 whole and ten bytes of record 1.
  checker.feed(bytes.substr(0, 30));
  EXPECT_EQ(checker.accepted(), 1u);
  checker.feed(bytes.substr(30));
  EXPECT_EQ(checker.accepted(), 2u);
  EXPECT_TRUE(checker.clean());
}

}  // namespace
}  // namespace soak
