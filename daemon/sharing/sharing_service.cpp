#include "sharing/sharing_service.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include "control/events.h"
#include "kernel/kernel_error.h"
#include "peer/data_keys.h"
#include "peer/peer_protocol.h"
#include "peer/resume_secret.h"
#include "sharing/explore_server.h"
#include "sharing/password_hash.h"
#include "work/backoff.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchInterval = 1s;
// How long a client dropped by the user is refused when it comes back by
// itself: longer than its longest wait between two tries.
constexpr auto kDroppedMemory = 5min;
// Peers' passwords hashed at once: as many as the worker pool has threads,
// so that they never wait in its queue, which stays free for the
// administrator's own share passwords.
constexpr std::size_t kPasswordChecksAtOnce = 2;

// The client's host key, when its attach proves it on this connection.
std::optional<PublicKey> provenKey(const std::optional<KeyProof>& proof,
                                   const PeerChannel& channel) {
  if (!proof || !proof->verifies(channel.transcript())) return std::nullopt;
  return proof->key();
}

}  // namespace

// A client holding a device, or about to: the slot is taken from the attach
// request on, so that a second client is refused while the first is checked.
struct SharingService::Session {
  explicit Session(asio::io_context& io) : watch(io), grace(io) {}
  std::string client;
  Access access;
  bool lent = false;  // exported and carried by the kernel
  bool keyAllowed = false;  // the share remembers the client's key: "attached" says so
  std::unique_ptr<DataSession> data;
  asio::steady_timer watch;  // looks at the kernel's side while the session runs
  asio::steady_timer grace;  // ends a paused session that was not resumed in time
  std::uint64_t id = 0;
  std::optional<PublicKey> clientKey;  // the host key the client proved, if it did
  std::optional<ResumeSecret> resume;  // the session can be resumed by its client
  std::optional<std::chrono::steady_clock::time_point> pausedSince;
};

// A reverse share's dialling out to the host that waits for it.
struct SharingService::Dialer {
  explicit Dialer(asio::io_context& io) : timer(io), socket(io) {}
  asio::steady_timer timer;
  tcp::socket socket;
  std::shared_ptr<tcp::resolver> resolver;
  Backoff backoff;
};

SharingService::SharingService(Parts parts)
    : parts_(std::move(parts)),
      passwords_(parts_.io, parts_.workers, kPasswordChecksAtOnce,
                 [this](const std::string& devname) -> std::optional<std::string> {
                   if (parts_.shares.hashing(devname)) return std::nullopt;
                   return parts_.shares.passwordHash(devname);
                 },
                 verifyPassword) {}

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
    serve(devname, channel, false);
  });
}

void SharingService::serve(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                           bool reverse) {
  channel->logFaultsTo(parts_.logger);
  if (reverse) {
    std::optional<brannic::Device> device = parts_.shares.find(devname);
    if (!device) return channel->close();
    channel->send(offerMessage(describeShare(*device, parts_.shares.plugged(devname))));
  }
  channel->receive([this, devname, channel, reverse](const auto& error, const PeerMessage& request) {
    if (error) {
      parts_.logger.info({"failed request", channel->peer()},
                         "share of " + devname + ": " + error->text);
      channel->close();
      if (reverse) redial(devname, error->text);
      return;
    }
    // A reverse connection waits without a deadline until the host it
    // dialled wants the device; from its request on, the deadline runs as
    // on an accepted connection.
    if (reverse) channel->setDeadline(peer::kHandshakeDeadline);
    onRequest(devname, channel, request, reverse);
  });
}

void SharingService::onRequest(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                               const PeerMessage& request, bool reverse) {
  const std::string type = messageType(request);
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device) return refuse(channel, peer::code::kUnavailable, devname + " is no longer shared");
  if (type == peer::type::kList) {
    channel->sendLast(
        sharesMessages({describeShare(*device, parts_.shares.plugged(devname))}).front());
    return;
  }
  if (type == peer::type::kResume && !reverse) return resume(devname, channel, request);
  if (type != peer::type::kAttach) {
    return refuse(channel, peer::code::kVersion,
                  "unknown request '" + cutText(type, peer::kMaxEchoedText) + "'");
  }
  attach(devname, channel, request, reverse);
}

void SharingService::refuse(std::shared_ptr<PeerChannel> channel, const char* code,
                            const std::string& text, const std::string& sharedWith) {
  channel->sendLast(errorMessage({code, text, sharedWith}));
}

void SharingService::attach(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                            const PeerMessage& request, bool reverse) {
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
  if (refuseIfDropped(devname, channel, asked.user, reverse)) return;
  if (refuseIfOtherShare(devname, channel, asked.share)) return;
  // A key the share remembers was proven by its password before: no check
  // and no penalty, whatever the address has been up to.
  const std::optional<PublicKey> clientKey = provenKey(proof, *channel);
  endIfPausedFor(devname, clientKey);
  if (refuseIfHeld(devname, channel)) return;
  const DataWishes wishes{asked.tls, asked.resumable};
  if (clientKey && parts_.shares.hashing(devname)) {
    // Shared again a moment ago: the same password keeps its keys, which
    // is known once its hash is made.
    awaitingHash_.emplace(devname, [this, devname, channel, copy = PeerMessage(request),
                                    reverse]() mutable {
      if (!channel->socket().is_open()) return wipeMessage(copy);
      if (parts_.shares.find(devname)) {
        attach(devname, channel, copy, reverse);
      } else {
        refuse(channel, peer::code::kUnavailable, devname + " is no longer shared");
      }
      wipeMessage(copy);
    });
    return;
  }
  if (clientKey && parts_.shares.keyAllowed(devname, *clientKey)) {
    parts_.logger.notice(devname + ": " + channel->peer() + " proved the remembered key " +
                         fingerprint(*clientKey));
    channel->provenByKey();
    hold(devname, channel->peer(), clientKey);
    sessions_.at(devname)->keyAllowed = true;
    if (parts_.shares.usedKey(devname, *clientKey)) parts_.changed();
    return lend(devname, channel, wishes, reverse);
  }
  if (!parts_.shares.find(devname)->authorization()) {
    hold(devname, channel->peer(), clientKey);
    return lend(devname, channel, wishes, reverse);
  }
  checkPassword(devname, channel, std::move(secret), clientKey, wishes, reverse);
}

void SharingService::checkPassword(const std::string& devname,
                                   std::shared_ptr<PeerChannel> channel, SecretText password,
                                   std::optional<PublicKey> clientKey, DataWishes wishes,
                                   bool reverse) {
  // The device is held only for a client whose password proved right, so
  // that guesses waiting for their answer keep nobody else out.
  const PasswordGate::Admission admission = passwords_.submit(
      channel->peer(), devname, std::move(password), channel->timeLeft(),
      [this, devname, channel, wishes, reverse, clientKey](PasswordGate::Outcome outcome,
                                                             const std::string& provenHash) {
        channel->stopWatching();
        if (outcome == PasswordGate::Outcome::kBusy) {
          const std::string busy = passwords_.busyRefusal();
          parts_.logger.notice({"password check refused", channel->peer()},
                               "share of " + devname + ": refused " + channel->peer() + ", " + busy);
          return refuse(channel, peer::code::kUnavailable, busy);
        }
        if (outcome == PasswordGate::Outcome::kWrong) {
          parts_.logger.notice({"wrong password", channel->peer()},
                               "wrong password for " + devname + " from " + channel->peer());
          return refuse(channel, peer::code::kPassword, "wrong password for " + devname);
        }
        if (refuseIfChanged(devname, channel, provenHash)) return;
        if (refuseIfHeld(devname, channel)) return;
        hold(devname, channel->peer(), clientKey);
        if (clientKey) {
          rememberKey(devname, *clientKey, provenHash);
          if (sessions_.at(devname)->keyAllowed) channel->provenByKey();
        }
        lend(devname, channel, wishes, reverse);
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
  auto [first, last] = awaitingHash_.equal_range(devname);
  std::vector<std::function<void()>> waiting;
  for (auto it = first; it != last; ++it) waiting.push_back(std::move(it->second));
  awaitingHash_.erase(first, last);
  for (const auto& resume : waiting) resume();
}

bool SharingService::refuseIfDropped(const std::string& devname,
                                     const std::shared_ptr<PeerChannel>& channel,
                                     bool askedByUser, bool reverse) {
  auto dropped = dropped_.find(devname);
  if (dropped == dropped_.end()) return false;
  if (dropped->second.until <= std::chrono::steady_clock::now()) {
    dropped_.erase(dropped);
    return false;
  }
  if (dropped->second.client != channel->peer()) return false;
  if (askedByUser) {
    dropped_.erase(dropped);
    return false;
  }
  parts_.logger.notice({"disconnected client returned", channel->peer()},
                       devname + ": refused " + channel->peer() +
                           ", which this server's user disconnected, coming back by itself");
  refuse(channel, peer::code::kDropped, devname + " was disconnected by the user of the server");
  if (reverse) redial(devname, "its client was disconnected by the user");
  return true;
}

bool SharingService::refuseIfOtherShare(const std::string& devname,
                                        const std::shared_ptr<PeerChannel>& channel,
                                        const std::optional<ShareId>& named) {
  if (!named) return false;
  const unsigned short port = parts_.shares.find(devname)->port();
  // A forwarded port may name a port of its own; a port of another share
  // here means the connection reached the wrong one.
  bool otherShare = named->busid != devname;
  for (const brannic::Device& share : parts_.shares.shares()) {
    otherShare |= named->tcpPort != port && share.port() == named->tcpPort &&
                  share.reverse_host().empty();
  }
  if (!otherShare) return false;
  const std::string text = "the attach names " + cutText(named->busid, peer::kMaxEchoedText) +
                           " on TCP port " + std::to_string(named->tcpPort) + ", but this is " +
                           devname + " on TCP port " + std::to_string(port);
  parts_.logger.notice({"attach names another share", channel->peer()},
                       "refused " + channel->peer() + ": " + text);
  refuse(channel, peer::code::kProtocol, text);
  return true;
}

void SharingService::rememberKey(const std::string& devname, const PublicKey& key,
                                 const std::string& provenHash) {
  Session& session = *sessions_.at(devname);
  if (parts_.shares.allowKey(devname, key, provenHash)) {
    parts_.logger.notice(devname + ": remembered the key " + fingerprint(key) + " of " +
                         session.client + ", which attaches without a password from now on");
    parts_.changed();
  }
  session.keyAllowed = parts_.shares.keyAllowed(devname, key);
}

bool SharingService::refuseIfChanged(const std::string& devname,
                                     const std::shared_ptr<PeerChannel>& channel,
                                     const std::string& provenHash) {
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device || !device->authorization() ||
      (!parts_.shares.hashing(devname) && parts_.shares.passwordHash(devname) == provenHash)) {
    return false;
  }
  parts_.logger.notice(devname + ": refused " + channel->peer() +
                       ", whose password was changed while it was checked");
  refuse(channel, peer::code::kPassword, "wrong password for " + devname);
  return true;
}

bool SharingService::refuseIfHeld(const std::string& devname,
                                  const std::shared_ptr<PeerChannel>& channel) {
  auto held = sessions_.find(devname);
  if (held == sessions_.end()) return false;
  parts_.logger.info(
      {"share in use", channel->peer()},
      devname + ": refused " + channel->peer() + ", it is in use by " + held->second->client);
  refuse(channel, peer::code::kBusy, devname + " is in use by " + held->second->client,
         held->second->client);
  return true;
}

std::uint64_t SharingService::hold(const std::string& devname, const std::string& client,
                                   const std::optional<PublicKey>& clientKey) {
  auto session = std::make_unique<Session>(parts_.io);
  session->client = client;
  session->clientKey = clientKey;
  session->id = ++lastSessionId_;
  const std::uint64_t id = session->id;
  sessions_.emplace(devname, std::move(session));
  return id;
}

void SharingService::lend(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                          DataWishes wishes, bool reverse) {
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  ExportedDevice exported;
  try {
    if (!device) throw KernelError(devname + " is no longer shared");
    exported = parts_.exporter.bind(devname);
  } catch (const KernelError& error) {
    sessions_.erase(devname);
    parts_.logger.warning(error.what());
    refuse(channel, peer::code::kUnavailable, error.what());
    if (reverse) redial(devname, error.what());
    return;
  }
  DataPlan plan;
  plan.encrypt = device->encryption();
  if (device->compression()) {
    plan.compression = parts_.compressForRatio() ? Compression::kZstd : Compression::kLz4;
  }
  // The kernel cannot hand back a socket it holds: a session that may be
  // resumed on another connection goes through a relay.
  plan.resumable = wishes.resumable && parts_.resume && parts_.grace.count() > 0 && !reverse;
  plan.kernelTls = plan.encrypt && plan.compression == Compression::kNone && wishes.tls &&
                   !plan.resumable && kernelHasTls();
  AttachedDevice attached;
  attached.busnum = exported.busnum;
  attached.devnum = exported.devnum;
  attached.speed = exported.speed;
  attached.enc = plan.encrypt;
  attached.comp = plan.compression != Compression::kNone;
  attached.codec = plan.compression == Compression::kZstd  ? Codec::kZstd
                   : plan.compression == Compression::kLz4 ? Codec::kLz4
                                                           : Codec::kNone;
  attached.tls = plan.kernelTls;
  attached.share = ShareId{devname, device->port()};
  Session& session = *sessions_.at(devname);
  session.access = accessOf(devname);
  attached.keyAllowed = session.keyAllowed;
  if (plan.resumable) {
    session.resume = ResumeSecret::forServer(channel->sessionKeys());
    attached.session = session.resume->id();
  }
  const std::uint64_t id = session.id;
  channel->send(attachedMessage(attached), [this, devname, channel, plan, id](const auto& error) {
    auto slot = sessions_.find(devname);
    if (slot == sessions_.end() || slot->second->id != id) return channel->close();
    if (error) {
      release(devname, error->text);
      return;
    }
    const DataKeys keys = deriveDataKeys(channel->sessionKeys());
    if (!start(devname, id, channel->releaseSocket(), keys, plan)) return;
    auto dialer = dialers_.find(devname);
    if (dialer != dialers_.end()) dialer->second->backoff.reset();
  });
}

bool SharingService::start(const std::string& devname, std::uint64_t id, int socket,
                           const DataKeys& keys, const DataPlan& plan) {
  Session& session = *sessions_.at(devname);
  try {
    session.data = std::make_unique<DataSession>(
        socket, parts_.grace, keys, RelayRole::kServer, plan,
        ResumableRelay::Handlers{
            [this, devname, id](const std::string& why) {
              asio::post(parts_.io, [this, devname, id, why] { paused(devname, id, why); });
            },
            [this, devname, id](const std::string& why) {
              asio::post(parts_.io, [this, devname, id, why] {
                auto ended = sessions_.find(devname);
                if (ended != sessions_.end() && ended->second->id == id) release(devname, why);
              });
            }});
    parts_.exporter.start(devname, session.data->kernelSocket());
    session.data->handedOver();
  } catch (const std::exception& failure) {
    parts_.logger.warning("cannot lend " + devname + " to " + session.client + ": " +
                          failure.what());
    release(devname, failure.what());
    return false;
  }
  session.lent = true;
  parts_.logger.notice(devname + " acquired by " + session.client + " (" +
                       session.data->description() + ")");
  parts_.sink.broadcast(events::localClient(parts_.shares.setClient(devname, session.client),
                                            true));
  watch(devname);
  return true;
}

std::uint64_t SharingService::claim(const std::string& devname, const std::string& client) {
  if (!parts_.shares.find(devname)) throw ShareError(devname + " is not shared");
  auto held = sessions_.find(devname);
  if (held != sessions_.end()) {
    throw ShareError(devname + " is in use by " + held->second->client);
  }
  const std::uint64_t id = hold(devname, client, std::nullopt);
  sessions_.at(devname)->access.usbip = true;
  try {
    parts_.exporter.bind(devname);
  } catch (const KernelError&) {
    sessions_.erase(devname);
    throw;
  }
  return id;
}

void SharingService::paused(const std::string& devname, std::uint64_t id, const std::string& why) {
  auto slot = sessions_.find(devname);
  if (slot == sessions_.end() || slot->second->id != id || slot->second->pausedSince) return;
  Session& session = *slot->second;
  const auto since = std::chrono::steady_clock::now();
  session.pausedSince = since;
  parts_.logger.notice(devname + ": the connection to " + session.client + " paused (" + why +
                       "); waiting " + std::to_string(parts_.grace.count()) +
                       " s for it to resume");
  // The watch stops while paused; a look it has already begun ends without
  // starting the next (see watch()).
  session.watch.cancel();
  session.grace.expires_after(parts_.grace);
  session.grace.async_wait([this, devname, id, since](const boost::system::error_code& error) {
    auto current = sessions_.find(devname);
    // An expiry already on its way when the session resumed does not count.
    if (error || current == sessions_.end() || current->second->id != id ||
        current->second->pausedSince != since) {
      return;
    }
    release(devname, "its client did not resume the session within " +
                         std::to_string(parts_.grace.count()) + " s");
  });
}

void SharingService::endIfPausedFor(const std::string& devname,
                                    const std::optional<PublicKey>& clientKey) {
  auto slot = sessions_.find(devname);
  if (!clientKey || slot == sessions_.end() || !slot->second->pausedSince ||
      slot->second->clientKey != clientKey) {
    return;
  }
  release(devname, "its client attached anew instead of resuming the session");
}

void SharingService::resume(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                            const PeerMessage& request) {
  ResumeRequest asked;
  try {
    asked = resumeFrom(request);
  } catch (const wire::DecodeError& bad) {
    return refuse(channel, peer::code::kProtocol, bad.what());
  }
  auto slot = sessions_.find(devname);
  Session* session = slot == sessions_.end() ? nullptr : slot->second.get();
  // One answer whatever is wrong: a stranger learns nothing of the sessions.
  if (session == nullptr || !session->resume || !session->data ||
      sodium_memcmp(session->resume->id().data(), asked.session.data(), asked.session.size()) !=
          0 ||
      !session->resume->isClientProof(asked.proof, channel->transcript())) {
    parts_.logger.notice(
        {"no session to resume", channel->peer()},
        devname + ": refused to resume a session for " + channel->peer() + ": no such session");
    return refuse(channel, peer::code::kNoSession, "no session of " + devname + " to resume");
  }
  channel->provenByKey();  // the session's secret proves its client as well as a key would
  const std::uint64_t id = session->id;
  const std::uint64_t received = session->data->detach();
  ResumedReply reply{received, session->resume->serverProof(channel->transcript())};
  channel->send(resumedMessage(reply), [this, devname, channel, id, asked](const auto& error) {
    auto current = sessions_.find(devname);
    if (current == sessions_.end() || current->second->id != id) return channel->close();
    if (error) {
      // The client tries again on another connection; the session waits for
      // it, if it was not waiting already.
      channel->close();
      return paused(devname, id, error->text);
    }
    Session& session = *current->second;
    const DataKeys keys = deriveDataKeys(channel->sessionKeys());
    std::uint64_t replayed = 0;
    try {
      replayed = session.data->resume(channel->releaseSocket(), keys, asked.received).bytes;
    } catch (const std::exception& failure) {
      return release(devname, std::string("cannot resume the session: ") + failure.what());
    }
    const auto since = session.pausedSince.value_or(std::chrono::steady_clock::now());
    const auto pausedFor =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
    parts_.logger.notice(devname + ": resumed the session of " + session.client + " from " +
                         channel->peer() + " after " + std::to_string(pausedFor.count()) + " s, " +
                         std::to_string(replayed) + " bytes replayed to it");
    session.pausedSince.reset();
    session.grace.cancel();
    watch(devname);
  });
}

void SharingService::carry(const std::string& devname, std::uint64_t id, int socket) {
  auto slot = sessions_.find(devname);
  if (slot == sessions_.end() || slot->second->id != id) {
    ::close(socket);
    return;
  }
  start(devname, id, socket, DataKeys{}, DataPlan{});
}

void SharingService::abandon(const std::string& devname, std::uint64_t id, const std::string& why) {
  auto slot = sessions_.find(devname);
  if (slot != sessions_.end() && slot->second->id == id) release(devname, why);
}

void SharingService::watch(const std::string& devname) {
  auto slot = sessions_.find(devname);
  if (slot == sessions_.end()) return;
  Session& session = *slot->second;
  const std::uint64_t id = session.id;
  session.watch.expires_after(kWatchInterval);
  session.watch.async_wait([this, devname, id](const boost::system::error_code& error) {
    if (error) return;
    auto current = sessions_.find(devname);
    // A look already on its way when the session paused: the pause has the
    // session now, and a resumption starts the watch again.
    if (current == sessions_.end() || current->second->id != id || current->second->pausedSince) {
      return;
    }
    if (!parts_.exporter.running(devname)) {
      release(devname, "the client has gone");
      return;
    }
    watch(devname);
  });
}

void SharingService::release(std::string devname, const std::string& why) {
  auto slot = sessions_.find(devname);
  if (slot == sessions_.end()) return;
  std::unique_ptr<Session> session = std::move(slot->second);
  sessions_.erase(slot);
  session->watch.cancel();
  session->grace.cancel();
  // A resumable relay tells its peer that the session is over.
  if (session->data && session->data->resumable()) session->data->end();
  session->data.reset();  // stops a relay: the kernel's socket goes quiet
  std::string failure;
  if (!parts_.exporter.release(devname, failure)) {
    parts_.logger.error("cannot give " + devname + " back to this machine: " + failure);
  }
  if (!session->lent) return;
  parts_.logger.notice(devname + " released by " + session->client + ": " + why);
  if (parts_.shares.find(devname)) {
    parts_.sink.broadcast(events::localClient(parts_.shares.setClient(devname, ""), false));
    if (dialers_.count(devname)) redial(devname, why);
  }
}

void SharingService::disconnectClient(const std::string& devname) {
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device) {
    throw ShareError("cannot disconnect the client of " + devname + ": it is not shared");
  }
  auto slot = sessions_.find(devname);
  if (slot == sessions_.end() || !slot->second->lent) {
    throw ShareError("no client is using " + device->asString(false));
  }
  dropped_[devname] = {slot->second->client, std::chrono::steady_clock::now() + kDroppedMemory};
  release(devname, "disconnected on request");
}

SharingService::Access SharingService::accessOf(const std::string& devname) const {
  const brannic::Device device = *parts_.shares.find(devname);
  Access access;
  if (device.authorization()) access.passwordHash = parts_.shares.passwordHash(devname);
  access.encrypted = device.encryption();
  return access;
}

std::optional<std::string> SharingService::lostAccess(const Access& access,
                                                      const brannic::Device& device) const {
  const std::string devname = device.kernel_devname();
  if (access.usbip) {
    if (!openToUsbip(device)) return "the share is no longer open to USB/IP";
    return std::nullopt;
  }
  if (device.authorization() && (parts_.shares.hashing(devname) ||
                                 parts_.shares.passwordHash(devname) != access.passwordHash)) {
    if (access.passwordHash.empty()) return "the share now requires a password";
    return "the password of the share changed";
  }
  if (device.encryption() && !access.encrypted) return "the share now requires encryption";
  return std::nullopt;
}

void SharingService::installed(const brannic::Device& device) {
  const std::string devname = device.kernel_devname();
  auto held = sessions_.find(devname);
  if (held != sessions_.end()) {
    if (std::optional<std::string> why = lostAccess(held->second->access, device)) {
      parts_.logger.notice("dropped " + held->second->client + " from " + devname + ": " + *why);
      release(devname, *why);
    }
  }
  if (device.reverse_host().empty()) {
    dialers_.erase(devname);
    return;
  }
  if (dialers_.count(devname) != 0) return;
  dialers_.emplace(devname, std::make_unique<Dialer>(parts_.io));
  if (sessions_.count(devname) == 0) dial(devname);
}

void SharingService::ended(const std::string& devname) {
  dialers_.erase(devname);
  dropped_.erase(devname);
  awaitingHash_.erase(devname);
  release(devname, "the share ended");
}

void SharingService::stop() {
  dialers_.clear();
  while (!sessions_.empty()) release(sessions_.begin()->first, "the daemon stops");
}

void SharingService::dial(const std::string& devname) {
  auto found = dialers_.find(devname);
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (found == dialers_.end() || !device) return;
  Dialer& dialer = *found->second;
  dialer.resolver = std::make_shared<tcp::resolver>(parts_.io);
  auto resolver = dialer.resolver;
  const std::string host = device->reverse_host();
  resolver->async_resolve(
      host, std::to_string(device->port()),
      [this, devname, resolver, host](const boost::system::error_code& error,
                                      tcp::resolver::results_type endpoints) {
        auto current = dialers_.find(devname);
        if (current == dialers_.end() || current->second->resolver != resolver) return;
        if (error) return redial(devname, "cannot resolve " + host + ": " + error.message());
        Dialer& dialer = *current->second;
        dialer.socket = tcp::socket(parts_.io);
        asio::async_connect(
            dialer.socket, endpoints,
            [this, devname, resolver, host](const boost::system::error_code& error,
                                            const tcp::endpoint&) {
              auto current = dialers_.find(devname);
              if (current == dialers_.end() || current->second->resolver != resolver) return;
              if (error) return redial(devname, "cannot reach " + host + ": " + error.message());
              const std::string address = peerAddress(current->second->socket);
              auto channel = PeerChannel::create(std::move(current->second->socket), address);
              channel->setDeadline(peer::kHandshakeDeadline);
              // The side that dialled still shares: it answers the hello.
              channel->handshakeAsServer(parts_.hostKey, [this, devname,
                                                          channel](const auto& error) {
                if (error) {
                  channel->close();
                  return redial(devname, error->text);
                }
                channel->cancelDeadline();
                serve(devname, channel, true);
              });
            });
      });
}

void SharingService::redial(const std::string& devname, const std::string& why) {
  auto found = dialers_.find(devname);
  if (found == dialers_.end()) return;
  Dialer& dialer = *found->second;
  parts_.logger.info("reverse share of " + devname + ": " + why + "; dialling again in " +
                     std::to_string(dialer.backoff.peek().count()) + " s");
  dialer.resolver.reset();
  dialer.timer.expires_after(dialer.backoff.next());
  dialer.timer.async_wait([this, devname](const boost::system::error_code& error) {
    if (!error && sessions_.count(devname) == 0) dial(devname);
  });
}

}  // namespace lumaportd
