/*
 * Decides for each line whether it is logged now or only counted. pass() draws on two token
 * buckets, one for the source and one for the whole kind; summarize() later turns the count into a
 * single line and resets it. Both take the time from the caller.
 */
#include "event_folding.h"

#include <algorithm>

#include "peer/source_address.h"

namespace lumaportd {

bool EventFolding::pass(const std::string& kindName, const std::string& address, int level,
                        const std::string& line, TimePoint now) {
  Kind& kind = kinds_[kindName];
  TokenBucket& source = sourceBucket(kind, groupOf(address), now);
  // Both are checked before either is charged, so a line held back by one bucket costs the other
  // nothing.
  if (source.ready(now) && kind.all.ready(now)) {
    source.take(now);
    kind.all.take(now);
    return true;
  }
  if (kind.held++ == 0) {
    kind.level = level;
    kind.firstHeld = line;
    kind.heldSince = now;
  }
  return false;
}

void EventFolding::summarize(TimePoint now, const Sink& write) {
  for (auto& [name, kind] : kinds_) {
    // Measured from the first held line, so a steady flood cannot postpone it: lines held at 0 s
    // and 9 s are due together from 10 s.
    if (kind.held == 0 || now - kind.heldSince < kSummaryWindow) continue;
    write(kind.level, kind.firstHeld + " ... " + std::to_string(kind.held) + " more like this");
    kind.held = 0;
    kind.firstHeld.clear();
  }
}

TokenBucket& EventFolding::sourceBucket(Kind& kind, const std::string& source, TimePoint now) {
  auto found = kind.sources.find(source);
  if (found != kind.sources.end()) return found->second;
  if (kind.sources.size() >= kMostSources) {
    // A full bucket is what a new one would be: letting it go loses nothing.
    for (auto it = kind.sources.begin(); it != kind.sources.end();) {
      it = it->second.full(now) ? kind.sources.erase(it) : std::next(it);
    }
  }
  if (kind.sources.size() >= kMostSources) {
    // None was full, so the one closest to full goes, as it forgets the least; 64 becomes 63
    // before the new source is added.
    kind.sources.erase(std::min_element(
        kind.sources.begin(), kind.sources.end(),
        [](const auto& a, const auto& b) { return a.second.fullAt() < b.second.fullAt(); }));
  }
  return kind.sources.emplace(source, TokenBucket(kSourceBurst, kSourceRefill)).first->second;
}

}  // namespace lumaportd
