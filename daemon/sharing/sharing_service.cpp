#include "sharing/sharing_service.h"

#include <unistd.h>

#include "control/events.h"
#include "kernel/kernel_error.h"
#include "peer/data_keys.h"
#include "peer/peer_protocol.h"
#include "sharing/explore_server.h"
#include "sharing/lend_terms.h"
#include "sharing/password_hash.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Peers' passwords hashed at once: as many as the worker pool has threads,
// so that they never wait in its queue, which stays free for the
// administrator's own share passwords.
constexpr std::size_t kPasswordChecksAtOnce = 2;

// The client's host key, when its attach proves it on this connection.
std::optional<PublicKey> provenKey(const std::optional<KeyProof>& proof,
                                   const PeerChannel& channel) {
  // A proof that does not match this connection's transcript counts as no key at all: attach()
  // then goes on to the password instead of refusing.
  if (!proof || !proof->verifies(channel.transcript())) return std::nullopt;
  return proof->key();
}

}  // namespace

SharingService::SharingService(Parts parts)
    : parts_(std::move(parts)),
      passwords_(parts_.io, parts_.workers, kPasswordChecksAtOnce,
                 [this](const std::string& devname) -> std::optional<std::string> {
                   if (parts_.shares.hashing(devname)) return std::nullopt;
                   return parts_.shares.passwordHash(devname);
                 },
                 verifyPassword),
      checks_(parts_.shares, parts_.logger) {}

// Runs stop() while the members still exist, since release() uses the exporter, the shares and the
// sink. A stop() made earlier does no harm: this one then finds both maps empty.
SharingService::~SharingService() { stop(); }

void SharingService::connected(const std::string& devname, tcp::socket peer,
                               ConnectionGate::Ticket ticket) {
  const std::string address = peerAddress(peer);
  auto channel = PeerChannel::create(std::move(peer), address);
  channel->admit(std::move(ticket));
  channel->handshakeAsServer(parts_.hostKey, [this, devname, channel](const auto& error) {
    if (error) {
      parts_.logger.info({"failed handshake", channel->peer()},
                         "share of " + devname + ": " + error->text);
      channel->close();
      return;
    }
    serve({devname, channel, Connection::Origin::kAccepted});
  });
}

void SharingService::serve(Connection connection) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  channel->logFaultsTo(parts_.logger);
  if (connection.dialled()) {
    std::optional<brannic::Device> device = parts_.shares.find(devname);
    if (!device) return channel->close();
    channel->send(offerMessage(describeShare(*device, parts_.shares.plugged(devname))));
  }
  channel->receive([this, connection](const auto& error, const PeerMessage& request) {
    const std::shared_ptr<PeerChannel>& channel = connection.channel;
    if (error) {
      parts_.logger.info({"failed request", channel->peer()},
                         "share of " + connection.devname + ": " + error->text);
      channel->close();
      if (connection.dialled()) redial(connection.devname, error->text);
      return;
    }
    // A reverse connection waits without a deadline until the host it
    // dialled wants the device; from its request on, the deadline runs as
    // on an accepted connection.
    if (connection.dialled()) channel->setDeadline(peer::kHandshakeDeadline);
    onRequest(connection, request);
  });
}

void SharingService::onRequest(const Connection& connection, const PeerMessage& request) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  const std::string type = messageType(request);
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device) return refuse(channel, peer::code::kUnavailable, devname + " is no longer shared");
  if (type == peer::type::kList) {
    channel->sendLast(
        sharesMessages({describeShare(*device, parts_.shares.plugged(devname))}).front());
    return;
  }
  if (type == peer::type::kResume && !connection.dialled()) {
    return resume(devname, channel, request);
  }
  if (type != peer::type::kAttach) {
    return refuse(channel, peer::code::kVersion,
                  "unknown request '" + cutText(type, peer::kMaxEchoedText) + "'");
  }
  attach(connection, request);
}

void SharingService::refuse(std::shared_ptr<PeerChannel> channel, const char* code,
                            const std::string& text, const std::string& sharedWith) {
  channel->sendLast(errorMessage({code, text, sharedWith}));
}

void SharingService::attach(const Connection& connection, const PeerMessage& request) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  AttachRequest asked;
  std::optional<KeyProof> proof;
  try {
    asked = attachFrom(request);
    proof = attachKeyProof(request);
  } catch (const wire::DecodeError& bad) {
    return refuse(channel, peer::code::kProtocol, bad.what());
  }
  std::string none;
  SecretText secret = keepSecret(asked.password ? *asked.password : none);
  if (refuseIfDropped(connection, asked.user)) return;
  if (checks_.refusesOtherShare(devname, channel, asked.share)) return;
  // A key the share remembers was proven by its password before: no check
  // and no penalty, whatever the address has been up to.
  const std::optional<PublicKey> clientKey = provenKey(proof, *channel);
  endIfPausedFor(devname, clientKey);
  if (refuseIfHeld(devname, channel)) return;
  const DataWishes wishes{asked.tls, asked.resumable};
  if (clientKey && parts_.shares.hashing(devname)) {
    // Shared again a moment ago: the same password keeps its keys, which
    // is known once its hash is made.
    records_[devname].awaitingHash.push_back(
        [this, connection, copy = PeerMessage(request)]() mutable {
          if (!connection.channel->socket().is_open()) return wipeMessage(copy);
          if (parts_.shares.find(connection.devname)) {
            attach(connection, copy);
          } else {
            refuse(connection.channel, peer::code::kUnavailable,
                   connection.devname + " is no longer shared");
          }
          wipeMessage(copy);
        });
    return;
  }
  if (clientKey && parts_.shares.keyAllowed(devname, *clientKey)) {
    parts_.logger.notice(devname + ": " + channel->peer() + " proved the remembered key " +
                         fingerprint(*clientKey));
    channel->provenByKey();
    hold(devname, channel->peer(), clientKey).keyAllowed = true;
    if (parts_.shares.usedKey(devname, *clientKey)) parts_.changed();
    return lend(connection, wishes);
  }
  if (!parts_.shares.find(devname)->authorization()) {
    hold(devname, channel->peer(), clientKey);
    return lend(connection, wishes);
  }
  checkPassword(connection, std::move(secret), clientKey, wishes);
}

void SharingService::checkPassword(const Connection& connection, SecretText password,
                                   std::optional<PublicKey> clientKey, DataWishes wishes) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  // The device is held only for a client whose password proved right, so
  // that guesses waiting for their answer keep nobody else out.
  const PasswordGate::Admission admission = passwords_.submit(
      channel->peer(), devname, std::move(password), channel->timeLeft(),
      [this, connection, wishes, clientKey](PasswordGate::Outcome outcome,
                                            const std::string& provenHash) {
        const std::string& devname = connection.devname;
        const std::shared_ptr<PeerChannel>& channel = connection.channel;
        channel->stopWatching();
        if (outcome == PasswordGate::Outcome::kBusy) {
          const std::string busy = passwords_.busyRefusal();
          parts_.logger.notice(
              {"password check refused", channel->peer()},
              "share of " + devname + ": refused " + channel->peer() + ", " + busy);
          return refuse(channel, peer::code::kUnavailable, busy);
        }
        if (outcome == PasswordGate::Outcome::kWrong) {
          parts_.logger.notice({"wrong password", channel->peer()},
                               "wrong password for " + devname + " from " + channel->peer());
          return refuse(channel, peer::code::kPassword, "wrong password for " + devname);
        }
        if (checks_.refusesChangedPassword(devname, channel, provenHash)) return;
        if (refuseIfHeld(devname, channel)) return;
        Loan& loan = hold(devname, channel->peer(), clientKey);
        if (clientKey) {
          rememberKey(devname, *clientKey, provenHash);
          if (loan.keyAllowed) channel->provenByKey();
        }
        lend(connection, wishes);
      });

  if (!admission) {
    parts_.logger.notice(
        {"password check refused", channel->peer()},
        "share of " + devname + ": refused " + channel->peer() + ", " + admission.refusal);
    return refuse(channel, peer::code::kUnavailable, admission.refusal);
  }
  channel->watchHangUp([this, devname, channel, ticket = admission.ticket](const auto& gone) {
    // A peer that leaves pays for its guess; one whose deadline passed in
    // this server's own queue does not.
    const bool left = gone->kind != ChannelError::Kind::kTimeout;
    if (passwords_.cancel(ticket, left)) {
      parts_.logger.notice(
          {"password check abandoned", channel->peer()},
          "share of " + devname + ": " + gone->text + "; its password is not checked");
    }
    channel->close();
  });
}

void SharingService::passwordStored(const std::string& devname) {
  passwords_.hashReady(devname);
  auto record = records_.find(devname);
  if (record == records_.end()) return;
  std::vector<std::function<void()>> waiting = std::move(record->second.awaitingHash);
  record->second.awaitingHash.clear();
  for (const auto& resume : waiting) resume();
}

bool SharingService::refuseIfDropped(const Connection& connection, bool askedByUser) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  auto record = records_.find(devname);
  if (record == records_.end() || !record->second.dropped.refuses(channel->peer(), askedByUser)) {
    return false;
  }
  parts_.logger.notice({"disconnected client returned", channel->peer()},
                       devname + ": refused " + channel->peer() +
                           ", which this server's user disconnected, coming back by itself");
  refuse(channel, peer::code::kDropped, devname + " was disconnected by the user of the server");
  if (connection.dialled()) redial(devname, "its client was disconnected by the user");
  return true;
}

void SharingService::rememberKey(const std::string& devname, const PublicKey& key,
                                 const std::string& provenHash) {
  Loan& loan = *loanOf(devname);
  if (parts_.shares.allowKey(devname, key, provenHash)) {
    parts_.logger.notice(devname + ": remembered the key " + fingerprint(key) + " of " +
                         loan.client() + ", which attaches without a password from now on");
    parts_.changed();
  }
  loan.keyAllowed = parts_.shares.keyAllowed(devname, key);
}

bool SharingService::refuseIfHeld(const std::string& devname,
                                  const std::shared_ptr<PeerChannel>& channel) {
  const Loan* held = loanOf(devname);
  if (held == nullptr) return false;
  parts_.logger.info({"share in use", channel->peer()},
                     devname + ": refused " + channel->peer() + ", it is in use by " +
                         held->client());
  refuse(channel, peer::code::kBusy, devname + " is in use by " + held->client(), held->client());
  return true;
}

Loan* SharingService::loanOf(const std::string& devname) const {
  auto record = records_.find(devname);
  return record == records_.end() ? nullptr : record->second.loan.get();
}

Loan& SharingService::hold(const std::string& devname, const std::string& client,
                           const std::optional<PublicKey>& clientKey) {
  std::shared_ptr<Loan>& loan = records_[devname].loan;
  loan = Loan::create(loanParts(), devname, client, clientKey, ++lastLoanId_);
  return *loan;
}

Loan::Parts SharingService::loanParts() {
  return Loan::Parts{parts_.io, parts_.exporter, parts_.logger, parts_.grace, parts_.keeper,
                    [this](Loan& loan) {
                      parts_.sink.broadcast(events::localClient(
                          parts_.shares.setClient(loan.devname(), loan.client()), true));
                    },
                    [this](Loan& loan, const std::string& why, bool wasLent) {
                      loanEnded(loan, why, wasLent);
                    }};
}

void SharingService::loanEnded(Loan& loan, const std::string& why, bool wasLent) {
  const std::string& devname = loan.devname();
  auto record = records_.find(devname);
  const bool current = record != records_.end() && record->second.loan.get() == &loan;
  if (current) record->second.loan.reset();
  if (!wasLent) return;
  parts_.logger.notice(devname + " released by " + loan.client() + ": " + why);
  if (parts_.shares.find(devname)) {
    parts_.sink.broadcast(events::localClient(parts_.shares.setClient(devname, ""), false));
    if (current && record->second.dialer) redial(devname, why);
  }
}

void SharingService::lend(const Connection& connection, DataWishes wishes) {
  const std::string& devname = connection.devname;
  const std::shared_ptr<PeerChannel>& channel = connection.channel;
  std::shared_ptr<Loan> loan = records_.at(devname).loan;
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  ExportedDevice exported;
  try {
    if (!device) throw KernelError(devname + " is no longer shared");
    exported = loan->bind();
  } catch (const KernelError& error) {
    loan->end(error.what());
    parts_.logger.warning(error.what());
    refuse(channel, peer::code::kUnavailable, error.what());
    if (connection.dialled()) redial(devname, error.what());
    return;
  }
  const bool mayResume = parts_.resume && parts_.grace.count() > 0 && !connection.dialled();
  const DataPlan plan = planFor(*device, wishes, parts_.compressForRatio(), mayResume);
  AttachedDevice attached = attachedFor(exported, plan, ShareId{devname, device->port()});
  loan->access = LoanAccess::grantedBy(parts_.shares, devname);
  attached.keyAllowed = loan->keyAllowed;
  if (plan.resumable) attached.session = loan->offerResumption(channel->sessionKeys());
  channel->send(attachedMessage(attached), [this, devname, channel, plan,
                                            weak = std::weak_ptr<Loan>(loan)](const auto& error) {
    std::shared_ptr<Loan> loan = weak.lock();
    if (!loan || loan->state() != Loan::State::kHeld) return channel->close();
    if (error) return loan->end(error->text);
    const DataKeys keys = deriveDataKeys(channel->sessionKeys());
    if (!loan->lend(channel->releaseSocket(), keys, plan)) return;
    auto record = records_.find(devname);
    if (record != records_.end() && record->second.dialer) record->second.dialer->carried();
  });
}

std::uint64_t SharingService::claim(const std::string& devname, const std::string& client) {
  if (!parts_.shares.find(devname)) throw ShareError(devname + " is not shared");
  if (const Loan* held = loanOf(devname)) {
    throw ShareError(devname + " is in use by " + held->client());
  }
  Loan& loan = hold(devname, client, std::nullopt);
  loan.access.usbip = true;
  const std::uint64_t id = loan.id();
  loan.bind();
  return id;
}

void SharingService::endIfPausedFor(const std::string& devname,
                                    const std::optional<PublicKey>& clientKey) {
  Loan* loan = loanOf(devname);
  if (!clientKey || loan == nullptr || loan->state() != Loan::State::kPaused ||
      loan->clientKey() != clientKey) {
    return;
  }
  loan->end("its client attached anew instead of resuming the session");
}

void SharingService::resume(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                            const PeerMessage& request) {
  ResumeRequest asked;
  try {
    asked = resumeFrom(request);
  } catch (const wire::DecodeError& bad) {
    return refuse(channel, peer::code::kProtocol, bad.what());
  }
  Loan* loan = loanOf(devname);
  std::optional<ResumedReply> reply =
      loan == nullptr ? std::nullopt : loan->answer(asked, channel->transcript());
  // One answer whatever is wrong: a stranger learns nothing of the sessions.
  if (!reply) {
    parts_.logger.notice(
        {"no session to resume", channel->peer()},
        devname + ": refused to resume a session for " + channel->peer() + ": no such session");
    return refuse(channel, peer::code::kNoSession, "no session of " + devname + " to resume");
  }
  channel->provenByKey();  // the session's secret proves its client as well as a key would
  channel->send(resumedMessage(*reply), [channel, asked,
                                        weak = loan->weak_from_this()](const auto& error) {
    std::shared_ptr<Loan> loan = weak.lock();
    if (!loan || loan->state() == Loan::State::kEnded) return channel->close();
    if (error) {
      // The client tries again on another connection; the loan waits for
      // it, if it was not waiting already.
      channel->close();
      return loan->pause(error->text);
    }
    const DataKeys keys = deriveDataKeys(channel->sessionKeys());
    loan->resume(channel->releaseSocket(), keys, asked.received, channel->peer());
  });
}

void SharingService::carry(const std::string& devname, std::uint64_t id, int socket) {
  Loan* loan = loanOf(devname);
  if (loan == nullptr || loan->id() != id) {
    ::close(socket);
    return;
  }
  loan->lend(socket, DataKeys{}, DataPlan{});
}

void SharingService::abandon(const std::string& devname, std::uint64_t id, const std::string& why) {
  Loan* loan = loanOf(devname);
  if (loan != nullptr && loan->id() == id) loan->end(why);
}

void SharingService::disconnectClient(const std::string& devname) {
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device) {
    throw ShareError("cannot disconnect the client of " + devname + ": it is not shared");
  }
  Loan* loan = loanOf(devname);
  if (loan == nullptr || loan->state() == Loan::State::kHeld) {
    throw ShareError("no client is using " + device->asString(false));
  }
  records_[devname].dropped.remember(loan->client());
  loan->end("disconnected on request");
}

void SharingService::installed(const brannic::Device& device) {
  const std::string devname = device.kernel_devname();
  if (Loan* held = loanOf(devname)) {
    if (std::optional<std::string> why = held->access.lostFor(parts_.shares, device)) {
      parts_.logger.notice("dropped " + held->client() + " from " + devname + ": " + *why);
      held->end(*why);
    }
  }
  if (device.reverse_host().empty()) {
    auto record = records_.find(devname);
    if (record != records_.end()) record->second.dialer.reset();
    return;
  }
  Record& record = records_[devname];
  if (record.dialer) return;
  record.dialer = ReverseDialer::create(
      {parts_.io, parts_.hostKey, parts_.logger, devname,
       [this, devname](std::shared_ptr<PeerChannel> channel) {
         serve({devname, std::move(channel), Connection::Origin::kDialled});
       },
       [this, devname] { dial(devname); }});
  dial(devname);
}

void SharingService::ended(const std::string& devname) {
  auto record = records_.find(devname);
  if (record != records_.end()) forget(record, "the share ended");
}

void SharingService::stop() {
  while (!records_.empty()) forget(records_.begin(), "the daemon stops");
}

void SharingService::handOver() {
  for (auto& [devname, record] : records_) {
    if (record.loan) record.loan->handOver();
  }
  stop();
}

void SharingService::takeOver(std::vector<KeptSession> loans) {
  // Those not taken over end as they go.
  for (KeptSession& session : loans) {
    try {
      const std::string& devname = session.record().get("device");
      if (!parts_.shares.find(devname) || loanOf(devname) != nullptr) {
        throw SessionRecordError(devname + " is no longer shared, or lent already");
      }
      records_[devname].loan = Loan::takeOver(loanParts(), session, ++lastLoanId_);
    } catch (const std::exception& error) {
      parts_.logger.warning(cannotTakeOver(session.name(), error.what()));
    }
  }
}

void SharingService::forget(Records::iterator record, const std::string& why) {
  std::shared_ptr<Loan> loan = std::move(record->second.loan);
  records_.erase(record);
  if (loan) loan->end(why);
}

void SharingService::dial(const std::string& devname) {
  auto record = records_.find(devname);
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (record == records_.end() || !record->second.dialer || record->second.loan || !device) return;
  record->second.dialer->dial(device->reverse_host(), device->port());
}

void SharingService::redial(const std::string& devname, const std::string& why) {
  auto record = records_.find(devname);
  if (record != records_.end() && record->second.dialer) record->second.dialer->redial(why);
}

}  // namespace lumaportd
