/*
 * Decides when each password offered by a peer is checked, so that slow hashes run on at most
 * `slots_` workers at once and wrong guesses cost their source time. submit() refuses at once what
 * cannot be answered in time; the rest waits out its penalty, then queues, and pump() starts
 * hashes as slots come free. A check for a share without a hash is parked until hashReady().
 * finished() records the verdict, answers through `done` and pumps again, while a check that waits
 * too long is refused as busy.
 */
#include "sharing/password_gate.h"

#include "peer/source_address.h"

namespace lumaportd {

namespace {

using namespace std::chrono_literals;

// Checks waiting at most, in all: a bound on memory, far above what the
// peers' connections can hold at once.
constexpr std::size_t kMaxChecks = 1024;
// What a refusal needs to reach its peer before the peer's time is up.
constexpr auto kAnswerTime = 250ms;

}  // namespace

struct PasswordGate::Check {
  Check(boost::asio::io_context& io, std::string source, std::string group, std::string devname,
        SecretText password, Done done)
      : source(std::move(source)),
        group(std::move(group)),
        devname(std::move(devname)),
        password(std::move(password)),
        done(std::move(done)),
        timer(io) {}
  std::string source;
  std::string group;
  std::string devname;
  SecretText password;
  Done done;
  boost::asio::steady_timer timer;  // the penalty's end, then the latest start of its hash
  // Goes from kPenalty to kQueued to kHashing. A check whose share has no hash goes to kParked
  // instead and is queued from there by hashReady().
  Stage stage = Stage::kPenalty;
  std::chrono::steady_clock::time_point deadline;  // its peer's time is up
  std::chrono::steady_clock::time_point started;   // its hash
};

PasswordGate::PasswordGate(boost::asio::io_context& io, WorkerPool& workers, std::size_t slots,
                           HashOf hashOf, Verify verify, PenaltyBox::Clock clock)
    : io_(io),
      workers_(workers),
      slots_(slots),
      hashOf_(std::move(hashOf)),
      verify_(std::move(verify)),
      clock_(clock),
      penalties_(std::move(clock)) {}

// Defined here because destroying the checks needs the complete Check type, which only this file
// has.
PasswordGate::~PasswordGate() = default;

PasswordGate::Admission PasswordGate::submit(const std::string& address, const std::string& devname,
                                             SecretText password,
                                             std::chrono::steady_clock::duration timeLeft,
                                             Done done) {
  const std::string source = sourceOf(address);
  const std::string group = groupOf(address);
  // One check per source at a time, so opening more connections does not buy more guesses. The
  // entry stays until forget(), also while a cancelled hash is still running.
  if (inFlight_.count(source) != 0) {
    return {0, "another password from " + source + " is still being checked"};
  }
  const auto wait = penalties_.delayFor(source);
  if (wait > timeLeft) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return {0, "too many wrong passwords from " + source + ": try again in " +
                   std::to_string(seconds) + " s"};
  }
  if (checks_.size() >= kMaxChecks) return {0, "the server is busy checking passwords"};
  // Refuses now if the penalty plus the expected queueing and hashing would outlast the peer's
  // time, rather than letting the check wait in vain.
  if (wait + serviceTime(group, penalties_.failedLately(source)) > timeLeft) {
    return {0, busyRefusal()};
  }
  const std::uint64_t ticket = ++lastTicket_;
  auto check = std::make_unique<Check>(io_, source, group, devname, std::move(password),
                                       std::move(done));
  Check& waiting = *check;
  waiting.deadline = std::chrono::steady_clock::now() + timeLeft;  // on the timers' clock
  checks_.emplace(ticket, std::move(check));
  inFlight_.emplace(source, ticket);
  if (wait.count() == 0) {
    // May run `done` before submit() returns, when the workers take no more jobs. The check is
    // gone then, so `waiting` must not be used after this.
    enqueue(ticket);
  } else {
    waiting.timer.expires_after(wait);
    waiting.timer.async_wait([this, ticket](const boost::system::error_code& error) {
      if (error) return;  // cancelled with its check, or the gate is gone
      auto found = checks_.find(ticket);
      if (found != checks_.end() && found->second->stage == Stage::kPenalty) enqueue(ticket);
    });
  }
  return {ticket, ""};
}

// Estimates the time until a new check would be done, its own hash included. With 2 slots, 2
// hashes running and 1 check ahead, a first try has (2 + 1) / 2 = 1 round before it and takes 2
// hash times. A retry also waits for all first tries: with 3 of those and 1 retry ahead, (2 + 4) /
// 2 = 3 rounds come first and it takes 4.
PasswordGate::Duration PasswordGate::serviceTime(const std::string& group, bool retry) const {
  const std::size_t ahead =
      retry ? firstTries_.size() + retries_.ahead(group) : firstTries_.ahead(group);
  const std::size_t roundsBefore = (hashing_ + ahead) / slots_;
  return hashTime_ * static_cast<Duration::rep>(roundsBefore + 1);
}

// Rounds the rounds up, then the seconds, and never says less than 1 s. With 2 slots, 5 checks in
// all and 400 ms a hash, that is 3 rounds, 1.2 s, told as 2 s.
std::string PasswordGate::busyRefusal() const {
  const std::size_t waiting = hashing_ + firstTries_.size() + retries_.size();
  const std::size_t rounds = (waiting + slots_ - 1) / slots_;
  const auto seconds = std::max<std::chrono::seconds::rep>(
      1, std::chrono::ceil<std::chrono::seconds>(hashTime_ * static_cast<Duration::rep>(rounds))
             .count());
  return "the server is busy checking passwords: try again in " + std::to_string(seconds) + " s";
}

void PasswordGate::enqueue(std::uint64_t ticket) {
  Check& check = *checks_.at(ticket);
  // Armed before the hash is looked up, so that a parked check is refused in time too.
  expireLate(ticket, check);
  if (!hashOf_(check.devname)) {
    check.stage = Stage::kParked;
    return;
  }
  queue(ticket, check);
  pump();
}

void PasswordGate::expireLate(std::uint64_t ticket, Check& check) {
  // Moving the expiry reuses the penalty's timer. With 10 s left and hashes of 500 ms, the check
  // is refused after 9.25 s if its hash has not started. A moment already past fires at once, but
  // still through the io_context.
  check.timer.expires_at(check.deadline - hashTime_ - kAnswerTime);
  check.timer.async_wait([this, ticket](const boost::system::error_code& error) {
    if (error) return;
    auto found = checks_.find(ticket);
    if (found == checks_.end()) return;
    Check& late = *found->second;
    if (late.stage != Stage::kQueued && late.stage != Stage::kParked) return;
    // The check does not note its queue, and its source's failures may have changed since, so both
    // queues are tried.
    if (late.stage == Stage::kQueued && !firstTries_.remove(ticket)) retries_.remove(ticket);
    refuseBusy(ticket);
  });
}

void PasswordGate::queue(std::uint64_t ticket, Check& check) {
  check.stage = Stage::kQueued;
  FairQueue& tier = penalties_.failedLately(check.source) ? retries_ : firstTries_;
  tier.push(check.group, ticket);
}

// queue() leaves checks_ alone, which keeps this loop valid. pump() can erase checks and so must
// wait until the loop is over.
void PasswordGate::hashReady(const std::string& devname) {
  for (auto& [ticket, check] : checks_) {
    if (check->stage == Stage::kParked && check->devname == devname) queue(ticket, *check);
  }
  pump();
}

// Retries get a slot only when no first try is waiting, so a source that keeps guessing cannot
// hold up newcomers. The hash is looked up again here because the share may have changed while the
// check was queued.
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
    // Before the worker may take it: its hash can end before submit() returns.
    const auto started = clock_();
    // The job carries copies of all it needs and never touches the check, which belongs to the
    // gate.
    const bool queued = workers_.submit(
        [this, ticket = *ticket, source = check.source, hash = *hash, password = check.password,
         verify = verify_]() mutable {
          const bool right = verify(hash, *password);
          password.reset();  // on the worker: the last holder wipes it there
          return [this, ticket, source, right, hash] { finished(ticket, source, right, hash); };
        });
    if (!queued) {
      // Erases the check, so `check` is dangling from here on.
      refuseBusy(*ticket);
      continue;
    }
    check.stage = Stage::kHashing;
    check.timer.cancel();
    check.started = started;
    check.password.reset();
    ++hashing_;
  }
}

// The slot is freed and the penalty updated first, and `done` is taken out before the check is
// forgotten. The callback may thus submit another password from the same source, which already
// meets the new penalty.
void PasswordGate::finished(std::uint64_t ticket, const std::string& source, bool right,
                            const std::string& hash) {
  --hashing_;
  if (right) {
    penalties_.succeeded(source);
  } else {
    penalties_.failed(source);
  }
  auto found = checks_.find(ticket);
  if (found != checks_.end()) {
    const Duration took = clock_() - found->second->started;
    // A moving average in which the latest hash weighs a quarter: 400 ms followed by a hash of 800
    // ms gives 500 ms. A zero is replaced outright by the first measurement.
    hashTime_ = hashTime_.count() == 0 ? took : (3 * hashTime_ + took) / 4;
  }
  Done done = found == checks_.end() ? nullptr : std::move(found->second->done);
  forget(ticket);
  if (done) done(right ? Outcome::kRight : Outcome::kWrong, hash);
  pump();
}

void PasswordGate::refuseBusy(std::uint64_t ticket) {
  Done done = std::move(checks_.at(ticket)->done);
  forget(ticket);
  if (done) done(Outcome::kBusy, "");
}

// True when the check was withdrawn before its hash began. A running hash cannot be stopped: it
// only loses its callback, keeps its slot and its source's entry, and its verdict still counts in
// finished(). With `left`, a withdrawn check counts as a wrong password, so leaving early does not
// spare a source its penalty.
bool PasswordGate::cancel(std::uint64_t ticket, bool left) {
  auto found = checks_.find(ticket);
  if (found == checks_.end()) return false;
  Check& check = *found->second;
  if (check.stage == Stage::kHashing) {
    check.done = nullptr;
    return false;
  }
  if (check.stage == Stage::kQueued && !firstTries_.remove(ticket)) retries_.remove(ticket);
  if (left) penalties_.failed(check.source);
  forget(ticket);
  return true;
}

// Does nothing for an unknown ticket. The source's entry is erased first, as its key is read from
// the check.
void PasswordGate::forget(std::uint64_t ticket) {
  auto found = checks_.find(ticket);
  if (found == checks_.end()) return;
  auto flight = inFlight_.find(found->second->source);
  if (flight != inFlight_.end() && flight->second == ticket) inFlight_.erase(flight);
  checks_.erase(found);  // its timer goes with it, cancelled
}

}  // namespace lumaportd
