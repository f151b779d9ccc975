/*
 * Keeps up to two acceptable checksums per block: from writing until written or a settling read,
 * either content counts as right. Afterwards just one does. save and load carry that open state
 * through the file, so a run cut off mid-write can be judged by the next.
 */
#include "checksum_ledger.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace soak {

void ChecksumLedger::writing(std::uint64_t block, std::uint64_t before, std::uint64_t after) {
  blocks_[block] = Entry{after, before, true};
}

void ChecksumLedger::written(std::uint64_t block) {
  const auto found = blocks_.find(block);
  if (found != blocks_.end()) found->second.unsettled = false;
}

ChecksumLedger::Verdict ChecksumLedger::read(std::uint64_t block, std::uint64_t seen) {
  const auto found = blocks_.find(block);
  if (found == blocks_.end()) return Verdict::Unknown;
  Entry& entry = found->second;
  if (seen == entry.checksum) {
    entry.unsettled = false;
    return Verdict::Right;
  }
  // Seeing the old content proves the write never landed, so from here on the new content would be
  // Corrupted.
  if (entry.unsettled && seen == entry.other) {
    entry = Entry{entry.other, 0, false};
    return Verdict::Right;
  }
  return Verdict::Corrupted;
}

std::vector<std::uint64_t> ChecksumLedger::blocks() const {
  std::vector<std::uint64_t> numbers;
  for (const auto& [block, entry] : blocks_) numbers.push_back(block);
  return numbers;
}

void ChecksumLedger::save(std::ostream& out) const {
  for (const auto& [block, entry] : blocks_) {
    out << block << ' ' << std::hex << entry.checksum;
    if (entry.unsettled) out << ' ' << entry.other;
    out << std::dec << '\n';
  }
}

bool ChecksumLedger::load(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::uint64_t block = 0;
    Entry entry{0, 0, false};
    if (!(words >> block >> std::hex >> entry.checksum)) return false;
    if (words >> entry.other) entry.unsettled = true;
    // A missing third word leaves the stream at its end; a malformed third word or a fourth one
    // does not.
    if (!words.eof()) return false;
    blocks_[block] = entry;
  }
  return true;
}

}  // namespace soak
