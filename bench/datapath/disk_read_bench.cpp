// disk_read_bench: how fast a block device reads, bypassing the page cache,
// for the data-path benchmark in the emulated machine. Prints one line:
//   "SEQ_MBPS RANDOM_IOPS"
// the sequential read of the whole device in 1 MiB blocks, and 4 KiB reads
// at random aligned offsets (a fixed seed, so every mode reads the same).
// Usage: disk_read_bench DEVICE [RANDOM_READS]   (default 2000)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const char* what) {
  std::fprintf(stderr, "disk_read_bench: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: disk_read_bench DEVICE [RANDOM_READS]\n");
    return 2;
  }
  const long reads = argc == 3 ? std::atol(argv[2]) : 2000;
  const int fd = ::open(argv[1], O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return fail(argv[1]);
  unsigned long long size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return fail("BLKGETSIZE64");
  constexpr size_t kBlock = 1 << 20, kPage = 4096;
  void* buffer = nullptr;
  if (::posix_memalign(&buffer, kPage, kBlock) != 0) return fail("posix_memalign");

  Clock::time_point start = Clock::now();
  unsigned long long done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer, kBlock, static_cast<off_t>(done));
    if (got <= 0) return fail("sequential read");
    done += static_cast<unsigned long long>(got);
  }
  const double sequential = static_cast<double>(done) / 1e6 / secondsSince(start);

  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<unsigned long long> page(0, size / kPage - 1);
  start = Clock::now();
  for (long i = 0; i < reads; ++i) {
    if (::pread(fd, buffer, kPage, static_cast<off_t>(page(random) * kPage)) !=
        static_cast<ssize_t>(kPage)) {
      return fail("random read");
    }
  }
  const double iops = static_cast<double>(reads) / secondsSince(start);
  std::printf("%.1f %.0f\n", sequential, iops);
  std::free(buffer);
  ::close(fd);
  return 0;
}
