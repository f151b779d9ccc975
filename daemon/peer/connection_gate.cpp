#include "peer/connection_gate.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "peer/source_address.h"

namespace lumaportd {

namespace {

constexpr std::size_t kMostReserved = 256;

double sodiumRandom() {
  return static_cast<double>(randombytes_random()) / 4294967296.0;  // 2^32
}

}  // namespace

GateLimits GateLimits::forDescriptors(std::size_t descriptors) {
  GateLimits limits;
  limits.connections = descriptors - std::min(kMostReserved, descriptors / 2);
  limits.unfinishedFull = std::min(limits.unfinishedFull, limits.connections);
  limits.dropStart = std::min(limits.dropStart, limits.unfinishedFull / 2);
  return limits;
}

ConnectionGate::Ticket::Ticket(ConnectionGate* gate, std::string source)
    : gate_(gate), source_(std::move(source)) {}

ConnectionGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      source_(std::move(other.source_)),
      unfinished_(other.unfinished_) {}

ConnectionGate::Ticket& ConnectionGate::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    giveBack();
    gate_ = std::exchange(other.gate_, nullptr);
    source_ = std::move(other.source_);
    unfinished_ = other.unfinished_;
  }
  return *this;
}

ConnectionGate::Ticket::~Ticket() { giveBack(); }

void ConnectionGate::Ticket::handshaken() {
  if (!gate_ || !unfinished_) return;
  unfinished_ = false;
  gate_->handshaken(source_);
}

void ConnectionGate::Ticket::giveBack() {
  if (gate_) gate_->closed(source_, unfinished_);
  gate_ = nullptr;
}

ConnectionGate::ConnectionGate(GateLimits limits, Logger& logger, Random random)
    : limits_(limits), logger_(logger), random_(random ? std::move(random) : sodiumRandom) {}

ConnectionGate::Ticket ConnectionGate::admit(const boost::asio::ip::address& address,
                                             const std::string& where) {
  const std::string source = sourceOf(address);
  const auto found = sources_.find(source);
  const Counts counts = found == sources_.end() ? Counts{} : found->second;
  const std::string refused = "refused a connection from " + address.to_string() + " to " + where;
  if (counts.unfinished >= limits_.unfinishedPerSource) {
    logger_.info({"unfinished handshakes per source", address.to_string()},
                 refused + ": " + source + " has " + std::to_string(counts.unfinished) +
                     " unfinished handshakes");
    return Ticket();
  }
  if (counts.connections >= limits_.connectionsPerSource) {
    logger_.info(
        {"connections per source", address.to_string()},
        refused + ": " + source + " holds " + std::to_string(counts.connections) + " connections");
    return Ticket();
  }
  // Daemon-wide refusals name no address, so that a flood from many repeats
  // one line, which the log folds.
  if (connections_ >= limits_.connections) {
    logger_.notice("refused a connection to " + where + ": " + std::to_string(connections_) +
                   " peer connections are open, the most this daemon takes");
    return Ticket();
  }
  if (unfinished_ >= limits_.dropStart) {
    const double dropped = unfinished_ >= limits_.unfinishedFull
                               ? 1.0
                               : static_cast<double>(unfinished_ - limits_.dropStart) /
                                     static_cast<double>(limits_.unfinishedFull - limits_.dropStart);
    if (random_() < dropped) {
      logger_.notice("refused a connection to " + where + ": too many unfinished handshakes");
      return Ticket();
    }
  }
  Counts& held = sources_[source];
  ++held.unfinished;
  ++held.connections;
  ++unfinished_;
  ++connections_;
  return Ticket(this, source);
}

void ConnectionGate::handshaken(const std::string& source) {
  --sources_.at(source).unfinished;
  --unfinished_;
}

void ConnectionGate::closed(const std::string& source, bool unfinished) {
  const auto found = sources_.find(source);
  Counts& counts = found->second;
  if (unfinished) {
    --counts.unfinished;
    --unfinished_;
  }
  --connections_;
  if (--counts.connections == 0) sources_.erase(found);
}

}  // namespace lumaportd
