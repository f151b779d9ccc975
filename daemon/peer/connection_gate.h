// Admission of the connections other machines make to this daemon's TCP
// listeners, shared by all of them. A connection is unfinished until its
// request has come: through the handshake, and after it while it idles.
// Then it is established. The gate bounds, per source and per wider group
// (see source_address.h) and in total, how many of each the daemon holds;
// past a start count it refuses new unfinished connections at random, more
// often the closer the count comes to its hard limit, so that a crowd of
// sources slows an honest peer down without locking it out. A connection
// from outside a group sees the group's unfinished ones counted only up to
// its share: so one network's crowd slows its own members down as any crowd
// does, but not the other networks. At the cap of
// connections, the oldest that has made no request yet is dropped to make
// room for the new one.
//
// A client may hold a connection to every listener at once (reconnecting
// to all its ports after an outage, say), so the limits per source and per
// group, and the start of early drops, grow by the number of listeners open.
// A source at its cap of unfinished connections makes room for a new one by
// dropping its own oldest, rather than refusing it: stalled connections from
// an address keep no client there out that finishes its handshakes.
// An address from which a peer proved a host key that a share remembers is
// spared the limits that others' crowding fills: it counts on its own, and
// is never dropped at random.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "logger.h"

namespace lumaportd {

struct GateLimits {
  std::size_t unfinishedPerSource = 8;     // and per proven address
  std::size_t connectionsPerSource = 64;   // unfinished and established
  std::size_t connectionsPerGroup = 256;   // of a wider group
  // Unfinished of a group that count, at most, toward the early drop of a
  // connection from outside it.
  std::size_t groupShare = 32;
  std::size_t dropStart = 32;              // unfinished in all, before any is dropped
  std::size_t unfinishedFull = 128;        // unfinished in all, every new one dropped
  std::size_t connections = 768;           // in all
  std::size_t provenAddresses = 256;       // remembered at most, the least lately proven forgotten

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

    // How the gate ends the connection when it drops it to make room: it
    // must close the connection's socket at once. A ticket without one is
    // never dropped.
    void dropWith(std::function<void()> drop);
    // The request has come: the connection is established, no longer unfinished.
    void requested();
    // The peer proved a host key that a share remembers: its address is
    // spared from now on (see above).
    void proven();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class ConnectionGate;
    Ticket(ConnectionGate* gate, std::uint64_t id);
    void giveBack();

    ConnectionGate* gate_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Draws from libsodium's generator unless `random` is given.
  ConnectionGate(GateLimits limits, Logger& logger, Random random = nullptr);
  // Tickets point at their gate: it must outlive every connection.
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Admits a connection from `address` to `where` ("TCP port 7000"): a
  // ticket, or an empty one when it is refused (and the log says why).
  Ticket admit(const boost::asio::ip::address& address, const std::string& where);

  // A listener opened or closed: the limits per source and group follow.
  void listenerOpened();
  void listenerClosed();

  const GateLimits& limits() const { return limits_; }
  std::size_t unfinished() const { return unfinished_; }
  std::size_t connections() const { return connections_; }

 private:
  struct Counts {
    std::size_t unfinished = 0;
    std::size_t connections = 0;
  };
  struct Entry {
    std::string address;
    std::string source;  // its own address when proven
    std::string group;   // "" when proven
    bool unfinished = true;
    std::function<void()> drop;
    std::list<std::uint64_t>::iterator waiting;  // in waiting_ while unfinished
  };

  // Why a new connection counted under `source` and `group` ("" for none)
  // is refused, or "" when their limits leave it room.
  std::string boundedBy(const std::string& source, const std::string& group) const;
  // Whether a new unfinished connection is refused at random, `count` being
  // unfinished where dropping starts at `start` and is certain at `full`.
  bool droppedAtRandom(std::size_t count, std::size_t start, std::size_t full);
  // Drops the oldest unfinished connection that can be dropped, of `source`
  // or of any when it is ""; whether one was.
  bool makeRoom(const std::string& source);
  void requested(std::uint64_t id);
  void proven(std::uint64_t id);
  void closed(std::uint64_t id);
  // The unfinished connections a new one from `group` sees for its early drop.
  std::size_t unfinishedSeenFrom(const std::string& group) const;
  // A group's part of shared_, and shared_ again after the share changed.
  std::size_t shareOf(std::size_t unfinished) const;
  void reshare();
  void count(const std::string& source, const std::string& group, bool unfinished);
  void uncount(const std::string& source, const std::string& group, bool unfinished,
               bool connection);

  GateLimits limits_;
  Logger& logger_;
  Random random_;
  // Only those in use; proven addresses among the sources, and in no group.
  std::unordered_map<std::string, Counts> sources_;
  std::unordered_map<std::string, Counts> groups_;
  std::size_t shared_ = 0;  // the unfinished of each group, up to its share, in all
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::list<std::uint64_t> waiting_;  // unfinished connections, the oldest first
  std::list<std::string> proven_;     // proven addresses, the latest first
  std::unordered_map<std::string, std::list<std::string>::iterator> provenAt_;
  std::size_t unfinished_ = 0;
  std::size_t connections_ = 0;
  std::size_t listeners_ = 0;
  std::uint64_t lastId_ = 0;
};

}  // namespace lumaportd
