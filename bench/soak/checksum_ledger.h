#pragma once
// What each block of a disk under soak must hold: the checksum of the last
// write that was synced. A write in flight when the device went may or may
// not have landed, so until it is proven either way the block may hold the
// old content or the new; the first read settles it. The ledger lives in a
// text file between runs of the probe: "BLOCK CHECKSUM [OTHER]" per line.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace soak {

class ChecksumLedger {
 public:
  enum class Verdict { Right, Corrupted, Unknown };

  // Before writing `block`: it held `before` and is to hold `after`.
  void writing(std::uint64_t block, std::uint64_t before, std::uint64_t after);
  // The write of `block` is synced.
  void written(std::uint64_t block);
  // Compares what `block` was read to hold; Unknown for a block never written.
  Verdict read(std::uint64_t block, std::uint64_t seen);

  std::size_t size() const { return blocks_.size(); }
  std::vector<std::uint64_t> blocks() const;

  void save(std::ostream& out) const;
  // Fails (false) on a line that is not "BLOCK CHECKSUM [OTHER]".
  bool load(std::istream& in);

 private:
  struct Entry {
    std::uint64_t checksum;
    std::uint64_t other;
    bool unsettled;
  };
  std::map<std::uint64_t, Entry> blocks_;
};

}  // namespace soak
