/*
 * Takes a password check through its penalty, a wait for a hash still being made, a fair queue and
 * a worker, and reports the outcome through done. checks_ owns a check from submit() until
 * forget(), and inFlight_ names the one check of a source; the two change together. Timers, queues
 * and workers refer to a check by ticket, so that a late result finds no entry rather than a dead
 * object. The members have no lock, so the calls have to come from one thread; only the hashing
 * runs elsewhere.
 */
#include "sharing/password_gate.h"

#include "peer/source_address.h"

namespace lumaportd {

namespace {

// Checks waiting at most, in all: a bound on memory, far above what the
// peers' connections can hold at once.
constexpr std::size_t kMaxChecks = 1024;

}  // namespace

struct PasswordGate::Check {
  Check(boost::asio::io_context& io, std::string source, std::string devname, SecretText password,
        Done done)
      : source(std::move(source)),
        devname(std::move(devname)),
        password(std::move(password)),
        done(std::move(done)),
        penalty(io) {}
  std::string source;
  std::string devname;
  SecretText password;
  Done done;
  boost::asio::steady_timer penalty;
  Stage stage = Stage::kPenalty;
};

PasswordGate::PasswordGate(boost::asio::io_context& io, WorkerPool& workers, std::size_t slots,
                           HashOf hashOf, Verify verify, PenaltyBox::Clock clock)
    : io_(io),
      workers_(workers),
      slots_(slots),
      hashOf_(std::move(hashOf)),
      verify_(std::move(verify)),
      penalties_(std::move(clock)) {}

PasswordGate::~PasswordGate() = default;

PasswordGate::Admission PasswordGate::submit(const std::string& address, const std::string& devname,
                                             SecretText password,
                                             std::chrono::steady_clock::duration timeLeft,
                                             Done done) {
  const std::string source = sourceOf(address);
  if (inFlight_.count(source) != 0) {
    return {0, "another password from " + source + " is still being checked"};
  }
  const auto wait = penalties_.delayFor(source);
  if (wait > timeLeft) {
    // Rounded up, so that a wait of 2.1 s is told as 3 and a retry then is not too early.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return {0, "too many wrong passwords from " + source + ": try again in " +
                   std::to_string(seconds) + " s"};
  }
  if (checks_.size() >= kMaxChecks) return {0, "the server is busy checking passwords"};
  // Counts from 1, which leaves 0 for refusals.
  const std::uint64_t ticket = ++lastTicket_;
  auto check = std::make_unique<Check>(io_, source, devname, std::move(password), std::move(done));
  Check& waiting = *check;
  checks_.emplace(ticket, std::move(check));
  inFlight_.emplace(source, ticket);
  if (wait.count() == 0) {
    // With a free slot and a full worker pool this calls done with kBusy before submit() has
    // returned the ticket.
    enqueue(ticket);
  } else {
    waiting.penalty.expires_after(wait);
    waiting.penalty.async_wait([this, ticket](const boost::system::error_code& error) {
      if (error) return;  // cancelled with its check, or the gate is gone
      auto found = checks_.find(ticket);
      if (found != checks_.end() && found->second->stage == Stage::kPenalty) enqueue(ticket);
    });
  }
  return {ticket, ""};
}

void PasswordGate::enqueue(std::uint64_t ticket) {
  Check& check = *checks_.at(ticket);
  if (!hashOf_(check.devname)) {
    check.stage = Stage::kParked;
    return;
  }
  queue(ticket, check);
  pump();
}

void PasswordGate::queue(std::uint64_t ticket, Check& check) {
  check.stage = Stage::kQueued;
  FairQueue& tier = penalties_.failedLately(check.source) ? retries_ : firstTries_;
  tier.push(check.source, ticket);
}

void PasswordGate::hashReady(const std::string& devname) {
  for (auto& [ticket, check] : checks_) {
    if (check->stage == Stage::kParked && check->devname == devname) queue(ticket, *check);
  }
  // Only after the loop, because pump() can erase from checks_.
  pump();
}

void PasswordGate::pump() {
  while (hashing_ < slots_) {
    std::optional<std::uint64_t> ticket = firstTries_.pop();
    if (!ticket) ticket = retries_.pop();
    if (!ticket) return;
    Check& check = *checks_.at(*ticket);
    const std::optional<std::string> hash = hashOf_(check.devname);
    if (!hash) {
      check.stage = Stage::kParked;  // shared again with a new password meanwhile
      continue;
    }
    // The worker gets copies of the hash and the password, so that the share may change or the
    // peer may go while it runs; the hash comes back with the outcome to tell what was proven.
    const bool queued = workers_.submit(
        [this, ticket = *ticket, source = check.source, hash = *hash, password = check.password,
         verify = verify_]() mutable {
          const bool right = verify(hash, *password);
          password.reset();  // on the worker: the last holder wipes it there
          return [this, ticket, source, right, hash] { finished(ticket, source, right, hash); };
        });
    if (!queued) {
      // Moved out first, because forget() destroys the check that holds it. No penalty is counted,
      // as the password was not tried.
      Done done = std::move(check.done);
      forget(*ticket);
      if (done) done(Outcome::kBusy, "");
      continue;
    }
    check.stage = Stage::kHashing;
    check.password.reset();
    ++hashing_;
  }
}

void PasswordGate::finished(std::uint64_t ticket, const std::string& source, bool right,
                            const std::string& hash) {
  --hashing_;
  if (right) {
    penalties_.succeeded(source);
  } else {
    penalties_.failed(source);
  }
  auto found = checks_.find(ticket);
  Done done = found == checks_.end() ? nullptr : std::move(found->second->done);
  // Before done runs, so that done may submit another password from the same source.
  forget(ticket);
  if (done) done(right ? Outcome::kRight : Outcome::kWrong, hash);
  pump();
}

bool PasswordGate::cancel(std::uint64_t ticket) {
  auto found = checks_.find(ticket);
  if (found == checks_.end()) return false;
  Check& check = *found->second;
  if (check.stage == Stage::kHashing) {
    // The entry stays, which keeps the source in flight; finished() still counts the failure or
    // success and finds no done to call.
    check.done = nullptr;
    return false;
  }
  // The tier was chosen when the check was queued and failedLately() may answer otherwise by now,
  // so both are tried.
  if (check.stage == Stage::kQueued && !firstTries_.remove(ticket)) retries_.remove(ticket);
  penalties_.failed(check.source);
  forget(ticket);
  return true;
}

void PasswordGate::forget(std::uint64_t ticket) {
  auto found = checks_.find(ticket);
  if (found == checks_.end()) return;
  auto flight = inFlight_.find(found->second->source);
  if (flight != inFlight_.end() && flight->second == ticket) inFlight_.erase(flight);
  checks_.erase(found);  // its timer goes with it, cancelled
}

}  // namespace lumaportd
