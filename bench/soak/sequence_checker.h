#pragma once
// The reading end of a sequence-numbered stream (a serial port under soak):
// each record is one line, "SEQUENCE CHECK\n", where CHECK is a checksum of
// the stream's name and the sequence number. Bytes are fed as they arrive,
// in any pieces; each record is counted as accepted, doubled (a number
// already seen), corrupted (a line that is no record of this stream), and
// every number skipped as lost.
#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

class SequenceChecker {
 public:
  explicit SequenceChecker(std::string stream, std::uint64_t first = 0);

  // The record of number `sequence` in `stream`.
  static std::string record(const std::string& stream, std::uint64_t sequence);

  void feed(const char* data, std::size_t size);
  void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }

  std::uint64_t next() const { return next_; }  // the number expected next
  std::uint64_t accepted() const { return accepted_; }
  std::uint64_t lost() const { return lost_; }
  std::uint64_t doubled() const { return doubled_; }
  std::uint64_t corrupted() const { return corrupted_; }
  bool clean() const { return lost_ == 0 && doubled_ == 0 && corrupted_ == 0; }
  // What went wrong first, for the report; empty while clean.
  const std::string& firstTrouble() const { return firstTrouble_; }

 private:
  void take(const std::string& line);
  void trouble(const std::string& what);

  std::string stream_;
  std::string partial_;
  std::uint64_t next_;
  std::uint64_t accepted_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t doubled_ = 0;
  std::uint64_t corrupted_ = 0;
  std::string firstTrouble_;
};

}  // namespace soak
