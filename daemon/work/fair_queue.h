// Tickets waiting for a turn, served in turn per source: whoever has many
// tickets waiting gets no more turns than whoever has one, so a flood from a
// few sources cannot push the others back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace lumaportd {

class FairQueue {
 public:
  // Queues `ticket` for `source`, after the tickets `source` queued before.
  void push(const std::string& source, std::uint64_t ticket);
  // The next ticket, taking the sources with tickets waiting in turn; nothing
  // when none waits.
  std::optional<std::uint64_t> pop();
  // Drops `ticket` wherever it waits; whether it was waiting.
  bool remove(std::uint64_t ticket);
  // How many of the tickets waiting now come up before one that `source`
  // would queue now.
  std::size_t ahead(const std::string& source) const;
  std::size_t size() const { return sources_.size(); }

 private:
  std::list<std::string> turns_;  // sources with tickets waiting, the next first
  std::unordered_map<std::string, std::deque<std::uint64_t>> waiting_;
  std::unordered_map<std::uint64_t, std::string> sources_;  // of every waiting ticket
};

}  // namespace lumaportd
