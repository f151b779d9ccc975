/*
 * Runs a remote port's connection as a state machine on one io_context. A dial or an awaited call
 * yields a channel, attach() asks for the device over it, and carry() turns the socket into a data
 * session whose kernel side goes to a free virtual port. After that a periodic watch and the
 * relay's reports lead to a pause and resumption, or to failed(), which tries again or gives up.
 * attempt_ ties these paths together: a new dial, a call taken and takeDown() raise it, so that
 * handlers made earlier do nothing but release what they were handed.
 */
#include "remote/link.h"

#include <unistd.h>

#include <cstring>

#include <boost/asio/post.hpp>

#include "kernel/kernel_error.h"
#include "kernel/ports_in_use.h"
#include "remote/link_record.h"
#include "peer/data_keys.h"
#include "peer/key_proof.h"
#include "peer/peer_protocol.h"
#include "peer/secret.h"
#include "wire/protocol.h"

namespace lumaportd {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace state = wire::state;

namespace {

// Also the longest a virtual port detached by somebody else goes unnoticed, give or take the
// loop's own delay.
constexpr auto kWatchInterval = 1s;

}  // namespace

// Starts nothing: guard() relies on weak_from_this(), which gives an empty pointer until a
// shared_ptr owns the link. What the references in `parts` name must outlive the link.
Link::Link(Parts parts, brannic::Device device)
    : parts_(parts),
      device_(std::move(device)),
      retryTimer_(parts.io),
      watchTimer_(parts.io),
      keeping_(parts.keeper) {}

// Detaches no virtual port: that is takeDown()'s work, reached through stop(), detach() or a
// failure.
Link::~Link() { forgetPassword(); }

const char* Link::wireText() const {
  switch (state_) {
    case State::kIdle:
      return state::kDisconnected;
    case State::kStopping:
      return state::kDisconnecting;
    case State::kDialing:
    case State::kAttaching:
    case State::kAwaitingCall:
      return state::kConnecting;
    case State::kCarried:
    case State::kPaused:
      return state::kConnected;
    case State::kBackingOff:
    case State::kRedialing:
    case State::kReattaching:
    case State::kAwaitingCallAgain:
    case State::kAwaitingPassword:
      return state::kReconnecting;
  }
  // Reached by no enumerator. The switch has no default, so a compiler can warn when a new state
  // lacks its text.
  return state::kDisconnected;
}

// The attempt number is taken when the handler is made, not when it runs, so attempt_ must be
// raised before guard() is called. A handler made in attempt 3 finds 4 after a teardown and runs
// `dropped` instead. The weak pointer keeps a pending handler from holding the link alive.
template <typename Handler, typename Dropped>
auto Link::guard(Handler handler, Dropped dropped) {
  return [weak = weak_from_this(), attempt = attempt_, handler = std::move(handler),
          dropped = std::move(dropped)](auto&&... args) mutable {
    // Held until the handler returns, so the link survives even if a listener lets go of it
    // meanwhile.
    std::shared_ptr<Link> self = weak.lock();
    if (!self || self->attempt_ != attempt) return dropped(args...);
    handler(args...);
  };
}

// state_ is set before the listener is called, so it sees the new state. Carried to Paused stays
// silent, as both read "connected".
void Link::enter(State next) {
  const char* before = wireText();
  state_ = next;
  if (std::strcmp(before, wireText()) == 0) return;
  parts_.listener.shown(*this);
}

void Link::start(Request request) {
  if (state_ == State::kAwaitingPassword) takeDown();
  forgetPassword();
  request_.origin = request.origin;
  request_.reconnect = request.reconnect;
  // The password is copied and the argument's copy wiped at once; forgetPassword() above has
  // already wiped the one being replaced.
  request_.password = request.password;
  wipe(request.password);
  request_.byKey = request.byKey;
  request_.key = std::move(request.key);
  userAsks_ = request.origin == Origin::kUser;
  backoff_.reset();
  device_.setSharedWith("");
  if (!reverse()) return dial(State::kDialing);
  // Must come before attach(), which tells a first try from a later one by state_.
  enter(State::kAwaitingCall);
  // The server dials in; a connection that already did is taken at once.
  if (std::shared_ptr<PeerChannel> parked = std::move(parked_)) {
    // dial() would have begun the new attempt; a parked call skips it, so it is done here.
    ++attempt_;
    attach(parked);
  }
}

// A parked call is left alone and serves the next start(), whereas detach() closes it. Resetting
// request_ also drops the reconnect wish, the origin and the required key.
void Link::stop() {
  if (state_ == State::kIdle) return;
  enter(State::kStopping);
  takeDown();
  forgetPassword();
  request_ = Request{};
  enter(State::kIdle);
}

void Link::detach() {
  takeDown();
  if (parked_) parked_->close();
  parked_.reset();
}

void Link::called(std::shared_ptr<PeerChannel> channel) {
  if (state_ == State::kAwaitingCall || state_ == State::kAwaitingCallAgain) {
    ++attempt_;
    return attach(channel);
  }
  // One call is parked at a time: a newer one replaces and closes the older.
  if (parked_) parked_->close();
  parked_ = channel;
  // The call may wait here until somebody starts the port, so its deadline must not cut it off;
  // attach() sets a new one.
  channel->cancelDeadline();
}

bool Link::waitsForAnnouncement() const {
  if (reverse() || device_.usbip()) return false;
  return state_ == State::kBackingOff || state_ == State::kRedialing ||
         state_ == State::kReattaching;
}

// Does not look at the state itself: call it when waitsForAnnouncement() holds. dial() raises
// attempt_, so a redial or reattach under way is dropped and its channel closed when its handler
// runs.
void Link::announced() {
  retryTimer_.cancel();
  backoff_.reset();
  dial(State::kRedialing);
}

void Link::dial(State dialing) {
  ++attempt_;
  enter(dialing);
  if (device_.usbip()) return importUsbip();
  parts_.reach.reach(
      device_.host(), device_.port(), true, request_.key,
      guard(
          [this](const auto& error, std::shared_ptr<PeerChannel> channel, ServerReach::Reached,
                 const std::string&) {
            // Whether to give up hangs on how the error text begins. Were that wording changed
            // where it is made, a wrong key would be retried for as long as reconnect is set.
            if (error) {
              // A changed key, or another than the rule's, is no passing
              // fault: trying again would not help.
              const bool wrongKey = error->rfind("the key of server ", 0) == 0;
              return failed("cannot connect to " + device_.asString(false) + ": " + *error,
                            wrongKey);
            }
            attach(channel);
          },
          [](const auto&, std::shared_ptr<PeerChannel> channel, auto&&...) {
            if (channel) channel->close();
          }));
}

void Link::attach(std::shared_ptr<PeerChannel> channel) {
  // Read before enter() overwrites state_.
  const bool firstTry = state_ == State::kDialing || state_ == State::kAwaitingCall;
  enter(firstTry ? State::kAttaching : State::kReattaching);
  channel_ = channel;
  AttachRequest request;
  // An empty password means there is none, so the field stays unset and the key proof stands
  // alone.
  if (!request_.password.empty()) request.password = request_.password;
  request.tls = kernelHasTls();
  request.user = userAsks_;
  request.share = shareOf(device_);
  request.resumable = parts_.resume && parts_.grace.count() > 0;
  PeerMessage message = attachMessage(request);
  // The proof is made over this channel's transcript, so every attach needs a new one.
  putKeyProof(message, KeyProof::make(parts_.hostKey, channel->transcript()));
  if (request.password) wipe(*request.password);
  channel->setDeadline(peer::kHandshakeDeadline + std::chrono::seconds(30));
  channel->send(message);
  wipeMessage(message);
  channel->receive(guard(
      [this, channel](const auto& error, const PeerMessage& reply) {
        const std::string name = device_.asString(false);
        if (error) return failed("cannot connect to " + name + ": " + error->text, false);
        // The last argument is true when the key was the sole proof offered, with no password
        // beside it.
        const AttachOutcome outcome =
            readAttachReply(reply, device_, request_.byKey && request_.password.empty());
        if (!outcome.device) {
          if (outcome.keyForgotten) {
            // A rule connects its port again by itself, with its own password.
            if (byRule()) return failed(outcome.why, true);
            return awaitPassword(outcome.why);
          }
          if (!outcome.sharedWith.empty()) device_.setSharedWith(outcome.sharedWith);
          return failed(outcome.why, outcome.final);
        }
        attached(channel, *outcome.device);
      },
      [channel](auto&&...) { channel->close(); }));
}

void Link::attached(std::shared_ptr<PeerChannel> channel, const AttachedDevice& device) {
  DataPlan plan;
  plan.encrypt = device.enc;
  plan.compression = device.codec == Codec::kZstd  ? Compression::kZstd
                     : device.codec == Codec::kLz4 ? Compression::kLz4
                                                   : Compression::kNone;
  plan.kernelTls = device.tls;
  // paused() takes a set resume_ as leave to resume, so a secret from an earlier session must not
  // linger.
  resume_.reset();
  if (device.session && parts_.resume && parts_.grace.count() > 0) {
    resume_ = ResumeSecret::forClient(*device.session, channel->sessionKeys());
    plan.resumable = true;
  }
  if (device.keyAllowed && !request_.byKey) {
    // The key is proof enough from now on: the password need not be kept.
    forgetPassword();
    // With byKey set and the password empty, the next attach offers the key alone; should the
    // server have forgotten it, awaitPassword() follows.
    request_.byKey = true;
    parts_.logger.notice("the server of " + device_.asString(false) +
                         " remembers this daemon's key: no password is kept for it");
    parts_.listener.changed();
  }
  const DataKeys keys = deriveDataKeys(channel->sessionKeys());
  carry(channel->releaseSocket(), keys, plan, device);
}

void Link::carry(int socket, const DataKeys& keys, const DataPlan& plan,
                 const AttachedDevice& device) {
  const std::string name = device_.asString(false);
  try {
    // The session comes first because the attach needs its kernel socket. vhciPort_ is assigned
    // once the attach succeeded, so after a throw from it takeDown() finds -1 and detaches
    // nothing.
    data_ = std::make_unique<DataSession>(socket, parts_.grace, keys, RelayRole::kClient, plan,
                                          relayHandlers());
    vhciPort_ = attachOnFreePort(device);
    data_->handedOver();
  } catch (const PortsInUse& error) {
    // Nothing is left half done: taking the session down ends the loan.
    return failed("cannot connect to " + name + ": " + error.what(), true);
  } catch (const KernelError& error) {
    // Final, as with full ports above: reconnect does not bring these back, while the other
    // exceptions below are retried.
    return failed("cannot attach " + name + ": " + error.what(), true);
  } catch (const std::exception& error) {
    return failed("cannot attach " + name + ": " + error.what(), false);
  }
  channel_.reset();
  backoff_.reset();
  userAsks_ = false;
  device_.setSharedWith("");
  parts_.logger.notice("connected " + name + " (" + data_->description() +
                       ") on virtual port " + std::to_string(vhciPort_));
  enter(State::kCarried);
  armWatch();
  // Comes after the attach because the record holds the virtual port, which the next process needs
  // to take over.
  keepSession();
}

ResumableRelay::Handlers Link::relayHandlers() {
  // The relay calls from its own thread: the guarded handlers run on the loop.
  auto onPause = guard([this](const std::string& why) { paused(why); });
  // guard() binds both handlers to the current attempt, so callers must have raised attempt_
  // already. The check itself runs on the loop, after the post, and so does not race with changes
  // to attempt_.
  auto onEnd = guard([this](const std::string& why) {
    failed("the connection to " + device_.asString(false) + " ended: " + why, false);
  });
  asio::io_context& io = parts_.io;
  return {[&io, onPause](const std::string& why) {
            asio::post(io, [onPause, why]() mutable { onPause(why); });
          },
          [&io, onEnd](const std::string& why) {
            asio::post(io, [onEnd, why]() mutable { onEnd(why); });
          }};
}

void Link::keepSession() {
  std::optional<ResumeSecret> secret;
  if (data_->resumable()) secret = resume_;
  keeping_.keep(*data_, LinkRecord{request_, vhciPort_, data_->plan(), secret}.toRecord(device_),
                "link");
}

void Link::takeOver(KeptSession& kept) {
  // Read before anything else: if the record is bad, this throws with the link unchanged.
  LinkRecord record = LinkRecord::from(kept.record());
  const std::string name = device_.asString(false);
  ++attempt_;
  // No relay runs in this process then: data_ stays null, no pause can be reported, and the watch
  // alone notices the end.
  if (!kept.relayed()) {
    request_ = std::move(record.request);
    vhciPort_ = record.virtualPort;
    keeping_.adopt(kept.name(), kept.takeMemory());
    parts_.logger.notice("took over the connection to " + name +
                         " from the previous process: the kernel carries it on virtual port " +
                         std::to_string(vhciPort_));
    enter(State::kCarried);
    return armWatch();
  }
  std::unique_ptr<SessionMemory> memory = kept.takeMemory();
  // Must be read before the memory is moved into the data session.
  const std::uint64_t waited = memory->sinceLastRan();
  data_ = DataSession::takeOver(kept.takeKernelSide(), std::move(memory), parts_.grace,
                                RelayRole::kClient, record.plan, relayHandlers());
  request_ = std::move(record.request);
  resume_ = std::move(record.secret);
  vhciPort_ = record.virtualPort;
  keeping_.adopt(kept.name(), nullptr);
  // Backdated so that the time without a process counts against the grace: with a grace of 60 s
  // and 5000 ms waited, 55 s are left. If the grace is already spent, tryToResume() fails at once.
  pausedSince_ = std::chrono::steady_clock::now() - std::chrono::milliseconds(waited);
  pauseReason_ = "the previous process of this daemon stopped";
  parts_.logger.notice("took over the connection to " + name + " from the previous process after " +
                       std::to_string(waited) + " ms; resuming it within " +
                       std::to_string(parts_.grace.count()) + " s");
  enter(State::kPaused);
  armWatch();
  tryToResume();
}

void Link::handOver() {
  // takeDown() would not do for a kept session: it forgets the record and detaches the virtual
  // port.
  if (!keeping_.kept()) return detach();
  // The kernel's side of the session stays open in the keeper: stopping
  // the relay here closes only this process's copy, and the virtual port
  // stays attached.
  keeping_.leave();
  ++attempt_;
  retryTimer_.cancel();
  watchTimer_.cancel();
  if (channel_) channel_->close();
  channel_.reset();
  data_.reset();
  // Makes a later takeDown() pass over the port, which now belongs to the next process.
  vhciPort_ = -1;
}

int Link::attachOnFreePort(const AttachedDevice& device) {
  // Another program (another daemon, the kernel's own tools) may take the
  // port between the choice and the attach: then the next free one is tried.
  constexpr int kTries = 4;
  for (int tries = 1;; ++tries) {
    const int port = parts_.importer.freePort(device.busnum, device.devnum, device.speed);
    try {
      parts_.importer.attach(port, data_->kernelSocket(), device.busnum, device.devnum,
                             device.speed);
      return port;
    } catch (const KernelError&) {
      // Only a port now in use means the race was lost. If it is still free, the kernel refused
      // the device itself and the error goes up at once. The fourth failure is thrown in either
      // case. A throw from freePort() is outside the try and is not retried.
      if (tries == kTries || !parts_.importer.attached(port)) throw;
    }
  }
}

// There is no channel and no attach exchange here: the state goes from Dialing or Redialing
// straight to Carried, with default keys and plan and without a resume secret.
void Link::importUsbip() {
  parts_.reach.importUsbip(
      device_.host(), device_.port(), device_.usbport(),
      guard(
          [this](const auto& error, int socket, const UsbipDevice& device) {
            if (error) {
              // USB/IP does not say why: busy or gone, it may pass.
              return failed("cannot connect to " + device_.asString(false) + ": " + *error, false);
            }
            AttachedDevice attached;
            attached.busnum = device.busnum;
            attached.devnum = device.devnum;
            attached.speed = static_cast<int>(device.speed);
            carry(socket, DataKeys{}, DataPlan{}, attached);
          },
          [](const auto&, int socket, const UsbipDevice&) {
            // The attempt is over and nobody else owns this socket, so it is closed here.
            if (socket >= 0) ::close(socket);
          }));
}

// The timer fires once; watched() arms it again while the port is attached. It keeps running
// through a pause, so resuming need not arm it.
void Link::armWatch() {
  watchTimer_.expires_after(kWatchInterval);
  watchTimer_.async_wait(guard([this](const boost::system::error_code& error) {
    if (!error) watched();
  }));
}

void Link::watched() {
  if (!parts_.importer.attached(vhciPort_)) {
    return failed("the connection to " + device_.asString(false) + " was lost", false);
  }
  // Its disks appear a moment after the attach, and a composite device's
  // one by one.
  parts_.diskTimeouts.check(vhciPort_);
  armWatch();
}

void Link::paused(const std::string& why) {
  // A second report while Paused is ignored, or it would restart the grace time. takeDown() is not
  // called: the virtual port and data_ stay, and attempt_ is unchanged, so the relay's handlers
  // remain valid.
  if (!resume_ || state_ != State::kCarried) return;
  pausedSince_ = std::chrono::steady_clock::now();
  pauseReason_ = why;
  parts_.logger.notice("the connection to " + device_.asString(false) + " paused (" + why +
                       "); resuming it within " + std::to_string(parts_.grace.count()) + " s");
  enter(State::kPaused);
  tryToResume();
}

void Link::tryToResume() {
  const std::string name = device_.asString(false);
  // The grace has no timer of its own; it is checked before each try, so giving up can come later
  // than the limit by one try and its delay.
  if (std::chrono::steady_clock::now() - pausedSince_ >= parts_.grace) {
    return failed("the connection to " + name + " was lost (" + pauseReason_ +
                      ") and did not come back within " + std::to_string(parts_.grace.count()) +
                      " s",
                  false);
  }
  parts_.reach.reach(
      device_.host(), device_.port(), true, request_.key,
      guard(
          [this](const auto& error, std::shared_ptr<PeerChannel> channel, ServerReach::Reached,
                 const std::string&) {
            if (error) return retryResume(*error);
            // From here on nothing more is read from the lost connection:
            // the count sent is what the server replays from.
            const std::uint64_t received = data_->detach();
            askToResume(channel, *resume_, received,
                        guard([this, channel](
                                  const ResumeOutcome& outcome) { answeredResume(channel, outcome); },
                              [channel](const ResumeOutcome&) { channel->close(); }));
          },
          [](const auto&, std::shared_ptr<PeerChannel> channel, auto&&...) {
            if (channel) channel->close();
          }));
}

void Link::answeredResume(std::shared_ptr<PeerChannel> channel, const ResumeOutcome& outcome) {
  const std::string name = device_.asString(false);
  using Kind = ResumeOutcome::Kind;
  if (outcome.kind == Kind::kFailed) return retryResume(outcome.why);
  if (outcome.kind == Kind::kNoSession) {
    // The session is gone but the port may still be wanted: with reconnect set, failed() goes on
    // to a fresh attach.
    return failed("the connection to " + name + " was lost and cannot be resumed: " + outcome.why,
                  false);
  }
  std::uint64_t replayed = 0;
  try {
    // Replay starts from the count the server says it received, under keys derived from the new
    // channel.
    replayed = data_
                   ->resume(channel->releaseSocket(), deriveDataKeys(channel->sessionKeys()),
                            outcome.serverReceived)
                   .bytes;
  } catch (const std::exception& error) {
    return failed("cannot resume the connection to " + name + ": " + error.what(), false);
  }
  const auto pausedFor = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - pausedSince_);
  parts_.logger.notice("resumed the connection to " + name + " after " +
                       std::to_string(pausedFor.count()) + " s, " + std::to_string(replayed) +
                       " bytes replayed to the server");
  enter(State::kCarried);
}

void Link::retryResume(const std::string& why) {
  parts_.logger.info("cannot resume the connection to " + device_.asString(false) + " yet: " +
                     why);
  // A fixed delay, not backoff_.next(): tries stay frequent within the grace, and the growth is
  // left to redials.
  retryTimer_.expires_after(Backoff::kFirst);
  retryTimer_.async_wait(guard([this](const boost::system::error_code& error) {
    // A pause and its resumption share one attempt, so guard() cannot tell them apart and the
    // state must be checked too.
    if (!error && state_ == State::kPaused) tryToResume();
  }));
}

void Link::failed(const std::string& why, bool final) {
  const std::string holder = device_.sharedWith();
  takeDown();
  device_.setSharedWith(holder);
  parts_.logger.warning(why);
  // Listeners hear of a failure only on giving up; one that will be retried is just logged.
  if (final || !request_.reconnect || !wanted()) {
    parts_.listener.failure(*this, why);
    forgetPassword();
    request_.byKey = false;
    enter(State::kIdle);
    parts_.listener.changed();
    return;
  }
  if (reverse()) return enter(State::kAwaitingCallAgain);  // the server dials in again
  enter(State::kBackingOff);
  // Armed after takeDown(), which cancels this timer and raises attempt_; a wait set up earlier
  // would be dropped. The delays start over after start(), a carried connection or an
  // announcement.
  retryTimer_.expires_after(backoff_.next());
  retryTimer_.async_wait(guard([this](const boost::system::error_code& error) {
    if (!error && state_ == State::kBackingOff) dial(State::kRedialing);
  }));
}

// request_ is kept and no timer is armed: the link stays wanted until start() brings a password or
// stop() ends it.
void Link::awaitPassword(const std::string& why) {
  takeDown();
  parts_.logger.warning(why);
  parts_.listener.failure(*this, why);
  enter(State::kAwaitingPassword);
  parts_.listener.passwordWanted(*this);
}

// Leaves state_ to the caller, and may run twice, since each step copes with what is already gone.
// attempt_ is raised first, so handlers set off by the closing below find themselves outdated.
void Link::takeDown() {
  ++attempt_;
  keeping_.forget();
  retryTimer_.cancel();
  watchTimer_.cancel();
  resume_.reset();
  if (channel_) channel_->close();
  channel_.reset();
  if (vhciPort_ >= 0) {
    parts_.importer.detach(vhciPort_);
    parts_.diskTimeouts.forget(vhciPort_);
  }
  vhciPort_ = -1;
  // A resumable relay tells its peer that the session is over.
  if (data_ && data_->resumable()) data_->end();
  data_.reset();
}

void Link::forgetPassword() {
  // Wiped before clear(), which by itself only sets the length to zero and leaves the characters
  // in memory.
  wipe(request_.password);
  request_.password.clear();
}

}  // namespace lumaportd
