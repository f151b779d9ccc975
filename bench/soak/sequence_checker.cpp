#include "sequence_checker.h"

#include <cstdio>
#include <utility>

#include "checksum.h"

namespace soak {

namespace {
// Longer than any record: a line this long lost its newline to damage.
constexpr std::size_t kLongestLine = 64;

std::uint32_t check(const std::string& stream, std::uint64_t sequence) {
  return static_cast<std::uint32_t>(checksum(stream + "#" + std::to_string(sequence)));
}
}  // namespace

SequenceChecker::SequenceChecker(std::string stream, std::uint64_t first)
    : stream_(std::move(stream)), next_(first) {}

std::string SequenceChecker::record(const std::string& stream, std::uint64_t sequence) {
  char line[48];
  std::snprintf(line, sizeof line, "%010llu %08x\n", static_cast<unsigned long long>(sequence),
                check(stream, sequence));
  return line;
}

void SequenceChecker::feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      partial_ += data[i];
      if (partial_.size() > kLongestLine) {
        trouble("a line of more than " + std::to_string(kLongestLine) + " bytes");
        ++corrupted_;
        partial_.clear();
      }
      continue;
    }
    take(partial_);
    partial_.clear();
  }
}

void SequenceChecker::take(const std::string& line) {
  unsigned long long sequence = 0;
  unsigned int sum = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "%llu %x%n", &sequence, &sum, &used) != 2 ||
      static_cast<std::size_t>(used) != line.size() || record(stream_, sequence) != line + "\n") {
    ++corrupted_;
    trouble("corrupted record \"" + line + "\"");
    return;
  }
  if (sequence < next_) {
    ++doubled_;
    trouble("record " + std::to_string(sequence) + " doubled");
    return;
  }
  if (sequence > next_) {
    lost_ += sequence - next_;
    trouble("records " + std::to_string(next_) + " to " + std::to_string(sequence - 1) + " lost");
  }
  ++accepted_;
  next_ = sequence + 1;
}

void SequenceChecker::trouble(const std::string& what) {
  if (firstTrouble_.empty()) firstTrouble_ = stream_ + ": " + what;
}

}  // namespace soak
