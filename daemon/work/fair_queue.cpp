#include "work/fair_queue.h"

#include <algorithm>

namespace lumaportd {

void FairQueue::push(const std::string& source, std::uint64_t ticket) {
  std::deque<std::uint64_t>& tickets = waiting_[source];
  if (tickets.empty()) turns_.push_back(source);
  tickets.push_back(ticket);
  sources_[ticket] = source;
}

std::optional<std::uint64_t> FairQueue::pop() {
  if (turns_.empty()) return std::nullopt;
  const std::string source = turns_.front();
  turns_.pop_front();
  auto found = waiting_.find(source);
  const std::uint64_t ticket = found->second.front();
  found->second.pop_front();
  if (found->second.empty()) {
    waiting_.erase(found);
  } else {
    turns_.push_back(source);  // its next ticket waits for the others' turns
  }
  sources_.erase(ticket);
  return ticket;
}

bool FairQueue::remove(std::uint64_t ticket) {
  auto source = sources_.find(ticket);
  if (source == sources_.end()) return false;
  auto found = waiting_.find(source->second);
  std::deque<std::uint64_t>& tickets = found->second;
  tickets.erase(std::find(tickets.begin(), tickets.end(), ticket));
  // A source without tickets must leave turns_ as well, or pop would look up an entry that is
  // gone.
  if (tickets.empty()) {
    turns_.remove(source->second);
    waiting_.erase(found);
  }
  sources_.erase(source);
  return true;
}

std::size_t FairQueue::ahead(const std::string& source) const {
  const auto own = waiting_.find(source);
  const std::size_t queued = own == waiting_.end() ? 0 : own->second.size();
  // Its ticket comes up in turn `queued` (from 0): each source whose turn
  // comes before the source's own has one more turn by then than those after.
  std::size_t ahead = queued;
  bool before = true;
  for (const std::string& turn : turns_) {
    if (turn == source) {
      before = false;
      continue;
    }
    ahead += std::min(waiting_.at(turn).size(), before ? queued + 1 : queued);
  }
  return ahead;
}

}  // namespace lumaportd
