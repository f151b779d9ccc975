/*
 * Checks that a ledger of block checksums tells right reads from corrupted ones, through the two
 * steps of a write (writing, then written) and through saving and loading.
 */
#include "checksum_ledger.h"

#include <gtest/gtest.h>

#include <sstream>

namespace soak {
namespace {

using Verdict = ChecksumLedger::Verdict;

TEST(ChecksumLedger, ASyncedWriteMustReadBackAsWritten) {
  ChecksumLedger ledger;
  ledger.writing(7, 0x100, 0x200);
  ledger.written(7);
  EXPECT_EQ(ledger.read(7, 0x200), Verdict::Right);
  EXPECT_EQ(ledger.read(7, 0x100), Verdict::Corrupted);
  EXPECT_EQ(ledger.read(7, 0x300), Verdict::Corrupted);
  EXPECT_EQ(ledger.read(8, 0x300), Verdict::Unknown);
}

TEST(ChecksumLedger, AWriteInFlightMayHoldEitherUntilTheFirstRead) {
  // Both contents get a turn as the first one read. XOR with 0x300 turns 0x100 into 0x200 and
  // back, so each pass then offers the other one.
  for (const std::uint64_t seen : {0x100u, 0x200u}) {
    ChecksumLedger ledger;
    ledger.writing(7, 0x100, 0x200);
    EXPECT_EQ(ledger.read(7, seen), Verdict::Right);
    // Settled by that read: the other content is wrong from now on.
    EXPECT_EQ(ledger.read(7, seen ^ 0x300), Verdict::Corrupted);
    EXPECT_EQ(ledger.read(7, seen), Verdict::Right);
  }
}

TEST(ChecksumLedger, KeepsWhatItKnowsAcrossItsFile) {
  ChecksumLedger ledger;
  ledger.writing(1, 0xa, 0xb);
  ledger.written(1);
  ledger.writing(2, 0xc, 0xd);
  std::stringstream file;
  ledger.save(file);
  // Numbers are saved in hex. A settled block has one checksum; one still in flight has the new
  // one before the old.
  EXPECT_EQ(file.str(), "1 b\n2 d c\n");
  ChecksumLedger loaded;
  ASSERT_TRUE(loaded.load(file));
  EXPECT_EQ(loaded.blocks(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(loaded.read(1, 0xa), Verdict::Corrupted);
  EXPECT_EQ(loaded.read(2, 0xc), Verdict::Right);
}

TEST(ChecksumLedger, RefusesADamagedFile) {
  // In turn: no checksum, a bad block number, too many fields, a bad checksum.
  for (const char* text : {"1\n", "x 5\n", "1 5 6 7\n", "1 zz\n"}) {
    std::istringstream file(text);
    ChecksumLedger ledger;
    EXPECT_FALSE(ledger.load(file)) << text;
  }
}

}  // namespace
}  // namespace soak
