/*
 * Carries a loan through its states, tying together the kernel's export of the device, the data
 * session that feeds it and the record kept for the next process. The usual path is create(),
 * bind(), then lend(), which starts the kernel on the session's socket and keeps the session. A
 * lost connection arrives as a posted report and leads to pause(); answer() then checks the
 * returning client and resume() puts it on a new socket. Callbacks can drop the last reference to
 * a loan, so the steps that may end it hold one of their own.
 */
#include "sharing/loan.h"

#include <sodium.h>

#include <boost/asio/post.hpp>

#include "kernel/kernel_error.h"
#include "state/kept_fields.h"

namespace lumaportd {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
constexpr auto kWatchInterval = 1s;
}  // namespace

// The constructor is private and out of std::make_shared's reach, hence the plain new. A loan must
// be owned by a shared_ptr from the start, since bind(), lend() and end() call shared_from_this()
// and the timers rely on weak_from_this().
std::shared_ptr<Loan> Loan::create(Parts parts, std::string devname, std::string client,
                                   std::optional<PublicKey> clientKey, std::uint64_t id) {
  return std::shared_ptr<Loan>(
      new Loan(std::move(parts), std::move(devname), std::move(client), std::move(clientKey), id));
}

Loan::Loan(Parts parts, std::string devname, std::string client,
           std::optional<PublicKey> clientKey, std::uint64_t id)
    : parts_(std::move(parts)),
      devname_(std::move(devname)),
      client_(std::move(client)),
      clientKey_(std::move(clientKey)),
      id_(id),
      watch_(parts_.io),
      grace_(parts_.io),
      keeping_(parts_.keeper) {}

std::shared_ptr<Loan> Loan::takeOver(Parts parts, KeptSession& kept, std::uint64_t id) {
  const SessionRecord& record = kept.record();
  std::optional<PublicKey> clientKey;
  if (record.has("clientKey")) {
    clientKey.emplace();
    record.bytes("clientKey", clientKey->data(), clientKey->size());
  }
  std::shared_ptr<Loan> loan =
      create(std::move(parts), record.get("device"), record.get("client"), clientKey, id);
  loan->keyAllowed = record.number("keyAllowed") != 0;
  const DataPlan plan = planFrom(record);
  // Without a relay there is no DataSession in this process: data_ stays null, so answer() turns
  // down any request to resume. Setting bound_ lets end() give back a device that this process
  // never bound itself.
  if (!kept.relayed()) {
    loan->bound_ = true;
    loan->keeping_.adopt(kept.name(), kept.takeMemory());
    loan->parts_.logger.notice(loan->devname_ + ": took over the session of " + loan->client_ +
                               " from the previous process: the kernel carries it");
    loan->enter(State::kLent);
    return loan;
  }
  loan->resumeSecret_ = secretFrom(record);
  std::unique_ptr<SessionMemory> memory = kept.takeMemory();
  // Read before the memory is moved into the data session.
  const std::uint64_t waited = memory->sinceLastRan();
  loan->data_ = DataSession::takeOver(kept.takeKernelSide(), std::move(memory),
                                      loan->parts_.grace, RelayRole::kServer, plan,
                                      loan->relayHandlers());
  loan->bound_ = true;
  loan->keeping_.adopt(kept.name(), nullptr);
  loan->parts_.logger.notice(loan->devname_ + ": took over the session of " + loan->client_ +
                             " from the previous process after " + std::to_string(waited) +
                             " ms; waiting " + std::to_string(loan->parts_.grace.count()) +
                             " s for it to resume");
  loan->enter(State::kPaused);
  // Dates the pause back to when the relay last ran, which only changes the time that resume()
  // logs: after 4000 ms without a process and 10 s more until the client returns, it says 14 s.
  // The grace timer armed by enter() still runs its full length.
  loan->pausedSince_ -= std::chrono::milliseconds(waited);
  // Reported by hand, because enter() does so only on the way from Held to Lent and this loan went
  // from Held to Paused.
  loan->parts_.lent(*loan);
  return loan;
}

Loan::~Loan() {
  watch_.cancel();
  grace_.cancel();
}

// Cancelling a timer does not stop a handler whose wait has already completed: it still arrives,
// and without an error. Comparing generations catches that case, so a wait must be armed after
// enter() has counted the change of state.
template <typename Step>
auto Loan::guarded(Step step) {
  return [weak = weak_from_this(), generation = generation_, step](auto&&... args) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    step(*self, std::forward<decltype(args)>(args)...);
  };
}

void Loan::enter(State next) {
  const State before = state_;
  state_ = next;
  // Counted before the timers are armed below, so that their handlers carry the new number.
  // Entering the same state again counts as well: a resume while Lent makes the earlier watch
  // stale and arms a fresh one.
  ++generation_;
  watch_.cancel();
  grace_.cancel();
  if (next == State::kLent) armWatch();
  if (next == State::kPaused) {
    pausedSince_ = std::chrono::steady_clock::now();
    grace_.expires_after(parts_.grace);
    grace_.async_wait(guarded([](Loan& self, const boost::system::error_code& error) {
      if (!error) self.onGrace();
    }));
  }
  if (before == State::kHeld && next == State::kLent) parts_.lent(*this);
}

void Loan::armWatch() {
  watch_.expires_after(kWatchInterval);
  watch_.async_wait(guarded([](Loan& self, const boost::system::error_code& error) {
    if (!error) self.onWatch();
  }));
}

void Loan::onWatch() {
  if (!parts_.exporter.running(devname_)) return end("the client has gone");
  armWatch();
}

void Loan::onGrace() {
  end("its client did not resume the session within " + std::to_string(parts_.grace.count()) +
      " s");
}

ExportedDevice Loan::bind() {
  auto self = shared_from_this();  // ending drops the share's reference
  try {
    ExportedDevice exported = parts_.exporter.bind(devname_);
    // Set only once the kernel has given the device, so that end() after a failed bind does not
    // try to release it.
    bound_ = true;
    return exported;
  } catch (const KernelError& error) {
    end(error.what());
    throw;
  }
}

// Works only from Held, and returns false without ending the loan in any other state. The session
// is told handedOver() only after the kernel has taken its socket; if any step throws, end()
// undoes what was done and the caller learns of it through the result.
bool Loan::lend(int socket, const DataKeys& keys, const DataPlan& plan) {
  if (state_ != State::kHeld) return false;
  auto self = shared_from_this();
  try {
    data_ = std::make_unique<DataSession>(socket, parts_.grace, keys, RelayRole::kServer, plan,
                                          relayHandlers());
    parts_.exporter.start(devname_, data_->kernelSocket());
    data_->handedOver();
  } catch (const std::exception& failure) {
    parts_.logger.warning("cannot lend " + devname_ + " to " + client_ + ": " + failure.what());
    end(failure.what());
    return false;
  }
  parts_.logger.notice(devname_ + " acquired by " + client_ + " (" + data_->description() + ")");
  enter(State::kLent);
  // Comes after the start, so a lend that failed leaves no record for the next process.
  keepSession();
  return true;
}

// The weak reference is resolved on the io_context, so a report may outlive its loan. These
// reports carry no generation; pause() and end() look at the state themselves, and one that
// arrives after the end does nothing.
ResumableRelay::Handlers Loan::relayHandlers() {
  // The relay reports on its own thread; its reports are handled here.
  auto onIo = [this](void (Loan::*step)(const std::string&)) {
    return [weak = weak_from_this(), io = &parts_.io, step](const std::string& why) {
      asio::post(*io, [weak, step, why] {
        if (auto loan = weak.lock()) ((*loan).*step)(why);
      });
    };
  };
  return {onIo(&Loan::pause), onIo(&Loan::end)};
}

void Loan::keepSession() {
  SessionRecord record;
  record.set("device", devname_);
  record.set("client", client_);
  if (clientKey_) record.setBytes("clientKey", clientKey_->data(), clientKey_->size());
  record.setNumber("keyAllowed", keyAllowed ? 1 : 0);
  recordPlan(record, data_->plan());
  // The secret goes into the record only for a session that can be resumed; takeOver() reads it
  // back for a relayed one, so that its client can still prove itself.
  if (resumeSecret_ && data_->resumable()) recordSecret(record, *resumeSecret_);
  keeping_.keep(*data_, std::move(record), "loan");
}

void Loan::pause(const std::string& why) {
  if (state_ != State::kLent) return;
  parts_.logger.notice(devname_ + ": the connection to " + client_ + " paused (" + why +
                       "); waiting " + std::to_string(parts_.grace.count()) +
                       " s for it to resume");
  enter(State::kPaused);
}

const SessionId& Loan::offerResumption(const SessionKeys& keys) {
  resumeSecret_ = ResumeSecret::forServer(keys);
  return resumeSecret_->id();
}

// Every check comes before detach(), so a request with the wrong session or proof leaves a running
// session untouched. The ids are compared in constant time. The count from detach() goes to the
// client, as the client's own count comes to resume() as `peerReceived`.
std::optional<ResumedReply> Loan::answer(const ResumeRequest& asked, std::string_view transcript) {
  if (!resumeSecret_ || !data_ || state_ == State::kEnded ||
      sodium_memcmp(resumeSecret_->id().data(), asked.session.data(), asked.session.size()) != 0 ||
      !resumeSecret_->isClientProof(asked.proof, transcript)) {
    return std::nullopt;
  }
  const std::uint64_t received = data_->detach();
  return ResumedReply{received, resumeSecret_->serverProof(transcript)};
}

void Loan::resume(int socket, const DataKeys& keys, std::uint64_t peerReceived,
                  const std::string& peer) {
  if (state_ != State::kLent && state_ != State::kPaused) return;
  std::uint64_t replayed = 0;
  try {
    replayed = data_->resume(socket, keys, peerReceived).bytes;
  } catch (const std::exception& failure) {
    return end(std::string("cannot resume the session: ") + failure.what());
  }
  // The client may be back before the loss was noticed here. The loan is then still Lent,
  // pausedSince_ does not apply and the log says 0 s.
  const auto since =
      state_ == State::kPaused ? pausedSince_ : std::chrono::steady_clock::now();
  const auto pausedFor =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
  parts_.logger.notice(devname_ + ": resumed the session of " + client_ + " from " + peer +
                       " after " + std::to_string(pausedFor.count()) + " s, " +
                       std::to_string(replayed) + " bytes replayed to it");
  enter(State::kLent);
}

void Loan::end(const std::string& why) {
  if (state_ == State::kEnded) return;
  auto self = shared_from_this();  // `ended` may drop the last other reference
  const bool wasLent = state_ != State::kHeld;
  // Entered before anything is torn down: a call to end() from one of the steps below returns at
  // once, and no timer of the old state can act any more.
  enter(State::kEnded);
  keeping_.forget();
  // A resumable relay tells its peer that the session is over.
  if (data_ && data_->resumable()) data_->end();
  data_.reset();  // stops a relay: the kernel's socket goes quiet
  std::string failure;
  // Released only after the data session is gone. A failure is logged and the loan is over all the
  // same, so `ended` is called either way.
  if (bound_ && !parts_.exporter.release(devname_, failure)) {
    parts_.logger.error("cannot give " + devname_ + " back to this machine: " + failure);
  }
  parts_.ended(*this, why, wasLent);
}

// Unlike end(), neither releases the device nor calls `ended` for a kept session, since the next
// process goes on with both. The daemon's stop must therefore call this before anything that would
// end the loan.
void Loan::handOver() {
  if (state_ == State::kEnded) return;
  if (!keeping_.kept()) return end("the daemon stops");
  // The kernel's side of the session stays open in the keeper: stopping
  // the relay here closes only this process's copy.
  keeping_.leave();
  enter(State::kEnded);
  data_.reset();
}

}  // namespace lumaportd
