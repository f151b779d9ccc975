#include "datapath/compression_governor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace lumaportd {
namespace {

using Clock = CompressionGovernor::Clock;
using namespace std::chrono_literals;

constexpr double kMB = 1e6;
constexpr size_t kBlock = 64 * 1024;

// What a sender meets for a while: the compressor's rate and ratio, the
// link's rate (varied by up to `noise` either way, block by block) and how
// fast its source gives bytes (0: as fast as they are taken).
struct Conditions {
  double compressorRate;
  double ratio;
  double linkRate;
  double sourceRate = 0;
  double noise = 0;
  std::chrono::seconds lasting = 10s;
};

// A sender's pump on a fake clock: each block is compressed when the
// governor says so, and takes as long as its slowest stage; while the link is
// the slowest, the socket stays full for the difference.
class SimulatedSender {
 public:
  void run(const Conditions& conditions) {
    std::uniform_real_distribution<double> noise(1 - conditions.noise, 1 + conditions.noise);
    const Clock::time_point end = now_ + conditions.lasting;
    while (now_ < end) {
      double wire = kBlock;
      Clock::duration cpu{};
      if (governor_.shouldCompress(kBlock)) {
        cpu = span(kBlock / conditions.compressorRate);
        if (!governor_.compressing()) sampling_ += cpu;
        now_ += cpu;
        wire = kBlock * conditions.ratio;
        governor_.compressed(kBlock, size_t(wire), cpu);
      }
      const Clock::duration source =
          conditions.sourceRate > 0 ? span(kBlock / conditions.sourceRate) : Clock::duration{};
      const Clock::duration link = span(wire / (conditions.linkRate * noise(random_)));
      const Clock::duration rest = std::max(cpu, source);
      now_ += rest - cpu;
      if (link > rest) {
        governor_.wrote(size_t(wire), true);
        now_ += link - rest;
        governor_.writable();
      } else {
        governor_.wrote(size_t(wire), false);
      }
      if (governor_.compressing() != compressing_) ++switches_;
      compressing_ = governor_.compressing();
      elapsed_ += std::max(link, rest);
    }
  }

  bool compressing() const { return compressing_; }
  int switches() const { return switches_; }
  // The share of the time that went into samples.
  double samplingShare() const { return double(sampling_.count()) / elapsed_.count(); }

 private:
  static Clock::duration span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  Clock::time_point now_{};
  CompressionGovernor governor_{[this] { return now_; }};
  std::mt19937 random_{7};
  bool compressing_ = false;
  int switches_ = 0;
  Clock::duration sampling_{};
  Clock::duration elapsed_{};
};

struct Situation {
  const char* name;
  std::vector<Conditions> phases;
  bool compressing;  // at the end
  int switches;      // in all
};

// LZ4 on text: about 500 MB/s, a third of the size. zstd: slower, smaller.
const Conditions kFastLinkText{500 * kMB, 0.35, 3000 * kMB};
const Conditions kSlowLinkText{500 * kMB, 0.35, 12.5 * kMB};
const Conditions kSlowLinkRandom{800 * kMB, 1.0, 12.5 * kMB};

const Situation kSituations[] = {
    {"fast link: stays raw", {kFastLinkText}, false, 0},
    {"slow link, compressible: compresses", {kSlowLinkText}, true, 1},
    {"slow link, zstd: compresses", {{100 * kMB, 0.25, 12.5 * kMB}}, true, 1},
    {"slow link, random: stays raw", {kSlowLinkRandom}, false, 0},
    {"compressor slower than the link: stays raw", {{10 * kMB, 0.35, 12.5 * kMB}}, false, 0},
    {"slow source, small messages: stays raw", {{500 * kMB, 0.35, 12.5 * kMB, 1 * kMB}}, false, 0},
    {"compressible after random: comes back", {kSlowLinkRandom, kSlowLinkText}, true, 1},
    {"random after compressible: goes raw", {kSlowLinkText, kSlowLinkRandom}, false, 2},
    {"the link gets fast: goes raw and stays", {kSlowLinkText, kFastLinkText}, false, 2},
    {"the link gets slow: compresses", {kFastLinkText, kSlowLinkText}, true, 1},
    {"a noisy slow link: no flapping",
     {{500 * kMB, 0.35, 12.5 * kMB, 0, 0.5, 60s}}, true, 1},
    {"a noisy slow link, random: no flapping",
     {{800 * kMB, 1.0, 12.5 * kMB, 0, 0.5, 60s}}, false, 0},
    {"a source as fast as the link: no flapping",
     {{500 * kMB, 0.35, 12.5 * kMB, 13 * kMB, 0.2, 60s}}, false, 0},
    {"gain near the threshold: no flapping",
     {{28 * kMB, 0.35, 12.5 * kMB, 0, 0.3, 60s}}, true, 1},
    {"compressor not twice the link: stays raw", {{20 * kMB, 0.35, 12.5 * kMB}}, false, 0},
    {"ratio not clearly below 1: stays raw", {{500 * kMB, 0.8, 12.5 * kMB}}, false, 0},
};

class CompressionGovernorTest : public testing::TestWithParam<Situation> {};

TEST_P(CompressionGovernorTest, SettlesOnTheFasterModeWithoutFlapping) {
  SimulatedSender sender;
  for (const Conditions& phase : GetParam().phases) sender.run(phase);
  EXPECT_EQ(sender.compressing(), GetParam().compressing);
  EXPECT_EQ(sender.switches(), GetParam().switches);
  // Samples take at most 2 % of the time.
  EXPECT_LE(sender.samplingShare(), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Situations, CompressionGovernorTest, testing::ValuesIn(kSituations),
                         [](const testing::TestParamInfo<Situation>& info) {
                           std::string name;
                           for (const char* at = info.param.name; *at; ++at) {
                             if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                           }
                           return name;
                         });

TEST(CompressionGovernorTest, SamplesABlockNowAndThenWhileRaw) {
  Clock::time_point now{};
  CompressionGovernor governor([&] { return now; });
  int samples = 0;
  for (int block = 0; block < 1000; ++block) {
    if (governor.shouldCompress(kBlock)) {
      ++samples;
      governor.compressed(kBlock, kBlock / 3, 100us);
    }
    governor.wrote(kBlock, false);
    now += 10ms;
  }
  EXPECT_FALSE(governor.compressing());
  // Ten seconds, a sample every window of 100 ms.
  EXPECT_GE(samples, 90);
  EXPECT_LE(samples, 101);
}

}  // namespace
}  // namespace lumaportd
