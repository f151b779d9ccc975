// Where the passwords of peers wait to be checked. Guessing is slow for the
// guesser only:
// - penalties count per source (an IPv4 address, an IPv6 /64, a link-local
//   address; see source_address.h and PenaltyBox);
// - a source has one password in flight at a time: another one from it,
//   while the first waits or is checked, is refused at once;
// - a penalty longer than the peer's time left is refused at once, with when
//   to try again, rather than held;
// - checks are hashed in turn per wider group (an IPv4 /24, an IPv6 /48),
//   so that guesses from fresh sources of one network share one turn, those
//   of sources that have not failed lately first (a storm of guesses from
//   many sources does not keep a client out that knows its password), and
//   never more of them at once than `slots`, so that peers never fill the
//   worker pool the administrator's own share passwords are hashed on;
// - a check that cannot be hashed before its peer's time is up, by the
//   hashing time measured so far and the checks ahead of it, is refused at
//   once, with when to try again; one still waiting shortly before that
//   time is refused then (kBusy). Neither counts as a wrong password: the
//   wait was this server's;
// - a check whose peer has gone is dropped before it is hashed (cancel());
// - a check for a share whose own hash is still being made waits for it
//   (hashReady()) without holding up the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "peer/penalty_box.h"
#include "peer/secret.h"
#include "work/fair_queue.h"
#include "work/worker_pool.h"

namespace lumaportd {

class PasswordGate {
 public:
  enum class Outcome {
    kRight,
    kWrong,
    kBusy,  // no room in the worker pool, or no time left: see busyRefusal()
  };
  // `provenHash` is the hash a kRight password was checked against.
  using Done = std::function<void(Outcome outcome, const std::string& provenHash)>;
  // The stored hash of the share of `devname`; nothing while it is still
  // being made, "" when there is none.
  using HashOf = std::function<std::optional<std::string>(const std::string& devname)>;
  using Verify = std::function<bool(const std::string& hash, const std::string& password)>;

  // What submit() did: the check's ticket, or why it was refused at once.
  struct Admission {
    std::uint64_t ticket = 0;
    std::string refusal;
    explicit operator bool() const { return refusal.empty(); }
  };

  PasswordGate(boost::asio::io_context& io, WorkerPool& workers, std::size_t slots, HashOf hashOf,
               Verify verify, PenaltyBox::Clock clock = std::chrono::steady_clock::now);
  ~PasswordGate();
  PasswordGate(const PasswordGate&) = delete;
  PasswordGate& operator=(const PasswordGate&) = delete;

  // Checks `password` from the peer at `address` for the share of `devname`;
  // `done` runs on the loop with the outcome, unless the check is cancelled
  // first. `timeLeft` is how long the peer may still wait for its answer.
  Admission submit(const std::string& address, const std::string& devname, SecretText password,
                   std::chrono::steady_clock::duration timeLeft, Done done);
  // Drops the check of `ticket`, whose peer has gone (`left`) or whose time
  // ran out; `done` never runs. Whether it was dropped before it was hashed:
  // then, when its peer left, it counts as a wrong password, so that
  // abandoned guesses are no cheaper than answered ones. A hash under way
  // finishes, and its source stays in flight until then.
  bool cancel(std::uint64_t ticket, bool left);
  // The hash of the share of `devname` is there now (or the share ended).
  void hashReady(const std::string& devname);
  // What to tell a peer whose check is refused as kBusy: "the server is busy
  // checking passwords: try again in N s", N the time the checks waiting now
  // take.
  std::string busyRefusal() const;

 private:
  using Duration = std::chrono::steady_clock::duration;
  enum class Stage { kPenalty, kParked, kQueued, kHashing };
  struct Check;

  void enqueue(std::uint64_t ticket);
  void queue(std::uint64_t ticket, Check& check);
  // Refuses the check of `ticket` as kBusy once it could no longer be
  // hashed in time, unless it is hashing by then.
  void expireLate(std::uint64_t ticket, Check& check);
  // How long until a check that `group` queued now, in the tier of retries
  // or not, would be hashed.
  Duration serviceTime(const std::string& group, bool retry) const;
  // Starts queued checks while slots are free.
  void pump();
  void finished(std::uint64_t ticket, const std::string& source, bool right,
                const std::string& hash);
  void refuseBusy(std::uint64_t ticket);
  void forget(std::uint64_t ticket);

  boost::asio::io_context& io_;
  WorkerPool& workers_;
  const std::size_t slots_;
  HashOf hashOf_;
  Verify verify_;
  PenaltyBox::Clock clock_;  // for the penalties and the hashing time
  PenaltyBox penalties_;
  Duration hashTime_{0};  // a moving average of the hashes so far
  FairQueue firstTries_;  // checks of sources that have not failed lately
  FairQueue retries_;
  std::map<std::uint64_t, std::unique_ptr<Check>> checks_;
  std::unordered_map<std::string, std::uint64_t> inFlight_;  // source -> its check
  std::size_t hashing_ = 0;
  std::uint64_t lastTicket_ = 0;
};

}  // namespace lumaportd
