// Admission of the connections other machines make to this daemon's TCP
// listeners, shared by all of them. A connection is unfinished until its
// handshake is done, then established. The gate bounds, per source (see
// source_address.h) and in total, how many of each the daemon holds; past
// a start count it refuses new unfinished connections at random, more often
// the closer the count comes to its hard limit, so that a crowd of sources
// slows an honest peer down without locking it out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "logger.h"

namespace lumaportd {

struct GateLimits {
  std::size_t unfinishedPerSource = 8;
  std::size_t connectionsPerSource = 64;  // unfinished and established
  std::size_t dropStart = 32;             // unfinished in all, before any is dropped
  std::size_t unfinishedFull = 128;       // unfinished in all, every new one dropped
  std::size_t connections = 768;          // in all

  // The limits for a process that may open `descriptors` files: a reserve
  // is kept for the control socket, its front-ends, the state file, sysfs,
  // relays and the listeners; the peer connections get the rest.
  static GateLimits forDescriptors(std::size_t descriptors);
};

class ConnectionGate {
 public:
  // A number drawn uniformly from [0, 1).
  using Random = std::function<double()>;

  // One admitted connection's slots, given back when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;  // holds nothing
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();

    // The handshake is done: the connection is established, no longer unfinished.
    void handshaken();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class ConnectionGate;
    Ticket(ConnectionGate* gate, std::string source);
    void giveBack();

    ConnectionGate* gate_ = nullptr;
    std::string source_;
    bool unfinished_ = true;
  };

  // Draws from libsodium's generator unless `random` is given.
  ConnectionGate(GateLimits limits, Logger& logger, Random random = nullptr);
  // Tickets point at their gate: it must outlive every connection.
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Admits a connection from `address` to `where` ("TCP port 7000"): a
  // ticket, or an empty one when it is refused (and the log says why).
  Ticket admit(const boost::asio::ip::address& address, const std::string& where);

  const GateLimits& limits() const { return limits_; }
  std::size_t unfinished() const { return unfinished_; }
  std::size_t connections() const { return connections_; }

 private:
  struct Counts {
    std::size_t unfinished = 0;
    std::size_t connections = 0;
  };

  void handshaken(const std::string& source);
  void closed(const std::string& source, bool unfinished);

  GateLimits limits_;
  Logger& logger_;
  Random random_;
  std::unordered_map<std::string, Counts> sources_;  // only sources with connections
  std::size_t unfinished_ = 0;
  std::size_t connections_ = 0;
};

}  // namespace lumaportd
