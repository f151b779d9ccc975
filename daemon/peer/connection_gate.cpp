/*
 * Decides which peer connections get in and keeps the counts this rests on. admit checks the
 * source and its group, then the random early drop, then the total, and registers an entry whose
 * id the ticket carries. The ticket reports back through requested, proven and closed; each looks
 * the id up, so a ticket whose entry is gone changes nothing. The counts per source and group,
 * shared_, waiting_ and the totals mirror entries_ and must change with it. Nothing here locks, so
 * calls must not overlap.
 */
#include "peer/connection_gate.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "peer/source_address.h"

namespace lumaportd {

namespace {

constexpr std::size_t kMostReserved = 256;

double sodiumRandom() {
  // The largest draw, 2^32 - 1, still gives less than 1, so a drop probability of 1.0 is certain.
  return static_cast<double>(randombytes_random()) / 4294967296.0;  // 2^32
}

// The address as its peer names itself: an IPv4 client on a dual-stack
// listener by its IPv4 address.
std::string textOf(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .to_string();
  }
  return address.to_string();
}

}  // namespace

GateLimits GateLimits::forDescriptors(std::size_t descriptors) {
  // With 1024 descriptors the reserve is 256 and 768 connections remain. With 100 the reserve is
  // half, which leaves 50 connections; unfinishedFull falls to 50 and dropStart to 25, so early
  // drops still begin below the hard limit.
  GateLimits limits;
  limits.connections = descriptors - std::min(kMostReserved, descriptors / 2);
  limits.unfinishedFull = std::min(limits.unfinishedFull, limits.connections);
  limits.dropStart = std::min(limits.dropStart, limits.unfinishedFull / 2);
  return limits;
}

ConnectionGate::Ticket::Ticket(ConnectionGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}

// The ticket moved from loses its gate, so the slots are given back once.
ConnectionGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}

ConnectionGate::Ticket& ConnectionGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The slots held so far go back before the other ticket's are taken over; overwriting id_
    // first would leave them counted for good.
    giveBack();
    gate_ = std::exchange(other.gate_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

ConnectionGate::Ticket::~Ticket() { giveBack(); }

void ConnectionGate::Ticket::dropWith(std::function<void()> drop) {
  if (!gate_) return;
  const auto found = gate_->entries_.find(id_);
  if (found != gate_->entries_.end()) found->second.drop = std::move(drop);
}

void ConnectionGate::Ticket::requested() {
  if (gate_) gate_->requested(id_);
}

void ConnectionGate::Ticket::proven() {
  if (gate_) gate_->proven(id_);
}

void ConnectionGate::Ticket::giveBack() {
  if (gate_) gate_->closed(id_);
  gate_ = nullptr;
}

ConnectionGate::ConnectionGate(GateLimits limits, Logger& logger, Random random)
    : limits_(limits), logger_(logger), random_(random ? std::move(random) : sodiumRandom) {}

ConnectionGate::Ticket ConnectionGate::admit(const boost::asio::ip::address& address,
                                             const std::string& where) {
  const std::string text = textOf(address);
  const bool spared = provenAt_.count(text) != 0;
  const std::string source = spared ? text : sourceOf(address);
  const std::string group = spared ? "" : groupOf(address);
  // A source's own crowd never keeps it out: at its cap of unfinished
  // connections its oldest one makes room, so a client that finishes its
  // handshakes gets in beside stalled connections from its own address.
  const auto own = sources_.find(source);
  // With two listeners the cap is 8 + 2 = 10, so an eleventh unfinished connection pushes out the
  // source's oldest.
  if (own != sources_.end() &&
      own->second.unfinished >= limits_.unfinishedPerSource + listeners_) {
    makeRoom(source);
  }
  // Asked after makeRoom, which finds nothing when none of the source's waiting connections has a
  // drop function yet; the new one is then refused.
  const std::string bound = boundedBy(source, group);
  if (!bound.empty()) {
    logger_.info({"connection over its source's bounds", text},
                 "refused a connection from " + text + " to " + where + ": " + bound);
    return Ticket();
  }
  // Daemon-wide refusals name no address, so that a flood from many repeats
  // one line, which the log folds.
  if (!spared && droppedAtRandom(unfinishedSeenFrom(group), limits_.dropStart + listeners_,
                                 limits_.unfinishedFull)) {
    logger_.notice("refused a connection to " + where + ": too many unfinished handshakes");
    return Ticket();
  }
  // Room is taken from other sources only as the last check, so a connection that is refused in
  // the end never costs another source one of its own.
  if (connections_ >= limits_.connections && !makeRoom("")) {
    logger_.notice("refused a connection to " + where + ": " + std::to_string(connections_) +
                   " peer connections are open, the most this daemon takes");
    return Ticket();
  }
  const std::uint64_t id = ++lastId_;
  Entry& entry = entries_[id];
  entry.address = text;
  // The entry keeps the keys it is counted under. The address may become proven or be forgotten
  // while the connection lives, and uncount must take from the same counts that count added to.
  entry.source = source;
  entry.group = group;
  // Ids are appended as they are given out, which keeps waiting_ oldest first; the stored iterator
  // lets requested and closed remove the id without a search.
  entry.waiting = waiting_.insert(waiting_.end(), id);
  count(source, group, true);
  ++unfinished_;
  ++connections_;
  return Ticket(this, id);
}

std::string ConnectionGate::boundedBy(const std::string& source, const std::string& group) const {
  // Looks up without operator[], so that asking about an unknown source leaves no empty entry in
  // the maps.
  auto countsOf = [](const std::unordered_map<std::string, Counts>& counts,
                     const std::string& key) {
    const auto found = counts.find(key);
    return found == counts.end() ? Counts{} : found->second;
  };
  const Counts own = countsOf(sources_, source);
  if (own.unfinished >= limits_.unfinishedPerSource + listeners_) {
    return source + " has " + std::to_string(own.unfinished) + " unfinished handshakes";
  }
  if (own.connections >= limits_.connectionsPerSource + listeners_) {
    return source + " holds " + std::to_string(own.connections) + " connections";
  }
  if (group.empty()) return "";
  const Counts wide = countsOf(groups_, group);
  if (wide.connections >= limits_.connectionsPerGroup + listeners_) {
    return group + " holds " + std::to_string(wide.connections) + " connections";
  }
  return "";
}

// The chance rises in a line from start to full: with 32 and 128, a count of 80 gives 48 / 96 =
// 0.5. Open listeners can raise start to full or beyond; any count that gets past the first test
// is then at least full, so the division by zero is never reached.
bool ConnectionGate::droppedAtRandom(std::size_t count, std::size_t start, std::size_t full) {
  if (count < start) return false;
  const double dropped = count >= full ? 1.0
                                       : static_cast<double>(count - start) /
                                             static_cast<double>(full - start);
  return random_() < dropped;
}

bool ConnectionGate::makeRoom(const std::string& source) {
  for (const std::uint64_t id : waiting_) {
    Entry& entry = entries_.at(id);
    if (!entry.drop || (!source.empty() && entry.source != source)) continue;
    // The function is moved out first because closed erases the entry that holds it.
    const std::function<void()> drop = std::move(entry.drop);
    closed(id);  // its ticket gives nothing back any more
    if (source.empty()) {
      logger_.notice("dropped the oldest connection that had made no request, to make room: " +
                     std::to_string(limits_.connections) +
                     " peer connections are open, the most this daemon takes");
    } else {
      logger_.info({"connection over its source's bounds", source},
                   "dropped the oldest connection from " + source +
                       " that had made no request, to make room for a new one from it");
    }
    // Called once the books are settled: if it destroys the ticket, closed finds no entry and
    // takes nothing off twice. The loop must end here, as closed has removed the list node it
    // stands on.
    drop();
    return true;
  }
  return false;
}

void ConnectionGate::requested(std::uint64_t id) {
  const auto found = entries_.find(id);
  // A second call for the same connection stops here; it would otherwise take the unfinished
  // counts down twice.
  if (found == entries_.end() || !found->second.unfinished) return;
  Entry& entry = found->second;
  entry.unfinished = false;
  waiting_.erase(entry.waiting);
  uncount(entry.source, entry.group, true, false);
  --unfinished_;
}

// Sparing starts with the next admission from the address; this connection stays counted under the
// source and group it came in with.
void ConnectionGate::proven(std::uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const std::string& address = found->second.address;
  const auto known = provenAt_.find(address);
  // An address proven again moves to the front, so the one dropped from the back is the least
  // lately proven.
  if (known != provenAt_.end()) proven_.erase(known->second);
  proven_.push_front(address);
  provenAt_[address] = proven_.begin();
  if (proven_.size() > limits_.provenAddresses) {
    provenAt_.erase(proven_.back());
    proven_.pop_back();
  }
}

void ConnectionGate::closed(std::uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;  // dropped to make room already
  const Entry& entry = found->second;
  if (entry.unfinished) {
    waiting_.erase(entry.waiting);
    --unfinished_;
  }
  // Needs the entry's strings and flag, so the entry is erased only afterwards.
  uncount(entry.source, entry.group, entry.unfinished, true);
  --connections_;
  entries_.erase(found);
}

void ConnectionGate::listenerOpened() {
  ++listeners_;
  reshare();
}

void ConnectionGate::listenerClosed() {
  --listeners_;
  reshare();
}

// Each group's share depends on listeners_, so a change there alters them all. Without a new sum,
// count and uncount would subtract shares that differ from those added.
void ConnectionGate::reshare() {
  shared_ = 0;
  for (const auto& [group, counts] : groups_) shared_ += shareOf(counts.unfinished);
}

std::size_t ConnectionGate::shareOf(std::size_t unfinished) const {
  return std::min(unfinished, limits_.groupShare + listeners_);
}

// Swaps the group's capped share for its full count. With one listener the share is at most 33: if
// one group has 100 unfinished and another 5, shared_ is 38, and a newcomer from the first sees 38
// - 33 + 100 = 105, one from the second 38.
std::size_t ConnectionGate::unfinishedSeenFrom(const std::string& group) const {
  const auto found = groups_.find(group);
  const std::size_t own = found == groups_.end() ? 0 : found->second.unfinished;
  return shared_ - shareOf(own) + own;
}

void ConnectionGate::count(const std::string& source, const std::string& group, bool unfinished) {
  const std::size_t added = unfinished ? 1 : 0;
  Counts& own = sources_[source];
  own.unfinished += added;
  ++own.connections;
  if (group.empty()) return;
  Counts& wide = groups_[group];
  shared_ -= shareOf(wide.unfinished);
  wide.unfinished += added;
  shared_ += shareOf(wide.unfinished);
  ++wide.connections;
}

// Both keys must have been counted before, as the lookups are not checked. connections includes
// the unfinished ones, so an entry is erased only when both its counts are zero.
void ConnectionGate::uncount(const std::string& source, const std::string& group,
                             bool unfinished, bool connection) {
  auto drop = [unfinished, connection](std::unordered_map<std::string, Counts>& counts,
                                       const std::string& key) {
    const auto found = counts.find(key);
    if (unfinished) --found->second.unfinished;
    if (connection) --found->second.connections;
    if (found->second.connections == 0) counts.erase(found);
  };
  drop(sources_, source);
  if (group.empty()) return;
  // shared_ is adjusted before drop runs, since that may erase the group and its old count.
  const std::size_t before = groups_.at(group).unfinished;
  shared_ = shared_ - shareOf(before) + shareOf(unfinished ? before - 1 : before);
  drop(groups_, group);
}

}  // namespace lumaportd
