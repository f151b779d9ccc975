/*
 * Runs one round against a disk: loads the ledger, then repeatedly checks a random block,
 * overwrites it with random data, syncs it and checks it again, and finally rereads the blocks in
 * the ledger. The ledger is saved before and after each write, so a write cut off by a vanishing
 * device can be judged next round. A regular file is just read. The exit status puts corruption
 * above a lost device.
 */
#include "disk_probe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "checksum.h"
#include "checksum_ledger.h"
#include "device_file.h"
#include "monotonic.h"
#include "probe_outcome.h"
#include "soak_random.h"

namespace soak {

namespace {
constexpr std::size_t kBlock = 4096;
constexpr std::uint64_t kMostBlocks = 2048;  // the first 8 MiB
constexpr double kWritesPerSecond = 5;

struct FreeAligned {
  void operator()(unsigned char* memory) const { std::free(memory); }
};
using Block = std::unique_ptr<unsigned char, FreeAligned>;

// O_DIRECT transfers need aligned memory, which a plain new[] would not promise.
Block alignedBlock() {
  void* memory = nullptr;
  if (posix_memalign(&memory, kBlock, kBlock) != 0) std::abort();
  return Block(static_cast<unsigned char*>(memory));
}

std::uint64_t blocksOf(int fd) {
  std::uint64_t bytes = 0;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    bytes = static_cast<std::uint64_t>(status.st_size);
  else if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
    return 0;
  // A trailing partial block is left out: 10000 bytes give 2 blocks, and fewer than 4096 give 0,
  // which the caller reports as gone.
  return std::min(kMostBlocks, bytes / kBlock);
}

bool readBlock(int fd, std::uint64_t block, unsigned char* into) {
  return ::pread(fd, into, kBlock, static_cast<off_t>(block * kBlock)) ==
         static_cast<ssize_t>(kBlock);
}

void saveLedger(const ChecksumLedger& ledger, const std::string& path) {
  {
    std::ofstream out(path + ".new");
    ledger.save(out);
  }
  // The rename swaps in the new file in one step, so a probe killed while still writing it leaves
  // the previous ledger whole.
  std::rename((path + ".new").c_str(), path.c_str());
}
}  // namespace

int runDiskProbe(const DiskProbeRequest& request) {
  ChecksumLedger ledger;
  {
    std::ifstream in(request.ledger);
    // A ledger that cannot be opened counts as empty, as on a first round.
    if (in && !ledger.load(in)) {
      std::printf("disk %s: the ledger %s is damaged\n", request.name.c_str(),
                  request.ledger.c_str());
      return kProbeUsage;
    }
  }
  struct stat status {};
  const bool image = ::stat(request.device.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  DeviceFile disk(request.device, image ? O_RDONLY : O_RDWR | O_DIRECT);
  const std::uint64_t blocks = disk.open() ? blocksOf(disk.fd()) : 0;
  if (blocks == 0) {
    std::printf("disk %s gone: cannot open %s\n", request.name.c_str(), request.device.c_str());
    return kProbeIncomplete;
  }
  Block buffer = alignedBlock();
  SoakRandom random(checksum(request.name + "#" + std::to_string(request.round)));
  unsigned long long writes = 0, reads = 0, corrupted = 0;
  std::string trouble;
  bool lostDevice = false;
  // False means the block could not be read in full; a corrupted block is counted and still
  // returns true. The content stays in buffer.
  auto check = [&](std::uint64_t block) {
    if (!readBlock(disk.fd(), block, buffer.get())) return false;
    ++reads;
    if (ledger.read(block, checksum(buffer.get(), kBlock)) == ChecksumLedger::Verdict::Corrupted) {
      ++corrupted;
      if (trouble.empty())
        trouble = "block " + std::to_string(block) + " holds what was never written";
    }
    return true;
  };
  const double start = monotonicSeconds();
  for (double now = 0; !image && now < request.seconds; now = monotonicSeconds() - start) {
    const std::uint64_t block = random.between(0, blocks - 1);
    if (!check(block)) {
      lostDevice = true;
      break;
    }
    // The check has just left the current content in buffer, so it is hashed before the new data
    // overwrites it.
    const std::uint64_t before = checksum(buffer.get(), kBlock);
    for (std::size_t i = 0; i < kBlock; i += 8) {
      const std::uint64_t word = random.next();
      for (std::size_t b = 0; b < 8; ++b)
        buffer.get()[i + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    ledger.writing(block, before, checksum(buffer.get(), kBlock));
    // Both checksums must be on file before the write starts, or a round cut off during it could
    // later take the new content for corruption.
    saveLedger(ledger, request.ledger);
    if (::pwrite(disk.fd(), buffer.get(), kBlock, static_cast<off_t>(block * kBlock)) !=
            static_cast<ssize_t>(kBlock) ||
        ::fdatasync(disk.fd()) != 0) {
      lostDevice = true;
      break;
    }
    ledger.written(block);
    ++writes;
    if (!check(block)) {
      lostDevice = true;
      break;
    }
    saveLedger(ledger, request.ledger);
    // After 10 writes next is 2.0 s: with now at 1.9 the loop sleeps 0.1 s, and a loop running
    // late does not sleep.
    const double next = static_cast<double>(writes) / kWritesPerSecond;
    if (next > now) ::usleep(static_cast<useconds_t>((next - now) * 1e6));
  }
  for (std::uint64_t block : ledger.blocks()) {
    if (lostDevice) break;
    if (!check(block)) lostDevice = true;
  }
  saveLedger(ledger, request.ledger);
  std::printf("disk %s writes %llu reads %llu corrupted %llu%s%s%s\n", request.name.c_str(), writes,
              reads, corrupted, lostDevice ? " (the device went)" : "", trouble.empty() ? "" : ": ",
              trouble.c_str());
  std::printf("checked %s bytes %llu\n", request.name.c_str(), (writes + reads) * kBlock);
  if (corrupted) return kProbeDamaged;
  return lostDevice ? kProbeIncomplete : kProbeClean;
}

}  // namespace soak
