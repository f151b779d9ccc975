// The log's folding of events that peers can make come as fast as they like,
// such as refused attaches. Lines are followed by the kind of event (a fixed
// text of the daemon's) and by wider source (groupOf in peer/source_address.h), never by what
// they say, so a bus id or a name a peer chose opens no line of its own. Each
// source of a kind may write kSourceBurst lines, then one per kSourceRefill;
// all sources of a kind together kKindBurst, then one per kKindRefill. What
// is held back is counted, and once kSummaryWindow has passed since the first
// of it, "<that line> ... N more like this" is written: whatever the flood, a
// kind of event costs the log a bounded number of lines an hour.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "token_bucket.h"

namespace lumaportd {

class EventFolding {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Sink = std::function<void(int level, const std::string& line)>;

  static constexpr std::size_t kSourceBurst = 8;
  static constexpr std::chrono::seconds kSourceRefill{10};
  static constexpr std::size_t kKindBurst = 32;
  static constexpr std::chrono::seconds kKindRefill{2};
  static constexpr std::chrono::seconds kSummaryWindow{10};
  // Sources followed at once per kind; past that the fullest are let go.
  static constexpr std::size_t kMostSources = 64;

  // Whether `line` is to be written now; if not, it is counted.
  bool pass(const std::string& kind, const std::string& address, int level,
            const std::string& line, TimePoint now);
  // Writes the summaries that are due.
  void summarize(TimePoint now, const Sink& write);

 private:
  struct Kind {
    TokenBucket all{kKindBurst, kKindRefill};
    std::unordered_map<std::string, TokenBucket> sources;
    std::size_t held = 0;
    int level = 0;
    std::string firstHeld;
    TimePoint heldSince;
  };

  static TokenBucket& sourceBucket(Kind& kind, const std::string& source, TimePoint now);

  std::unordered_map<std::string, Kind> kinds_;  // fixed texts of the daemon's: few
};

}  // namespace lumaportd
