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
#include "sharing/explore_server.h"
#include "sharing/password_hash.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchInterval = 1s;
constexpr auto kFirstRedial = 1s;
constexpr auto kLongestRedial = 30s;
constexpr const char* kTlsMember = "tls";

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
  explicit Session(asio::io_context& io) : watch(io) {}
  std::string client;
  bool lent = false;  // exported and carried by the kernel
  bool keyAllowed = false;  // the share remembers the client's key: "attached" says so
  std::unique_ptr<DataSession> data;
  asio::steady_timer watch;
  std::uint64_t id = 0;
};

// A reverse share's dialling out to the host that waits for it.
struct SharingService::Dialer {
  explicit Dialer(asio::io_context& io) : timer(io), socket(io) {}
  asio::steady_timer timer;
  tcp::socket socket;
  std::shared_ptr<tcp::resolver> resolver;
  std::chrono::seconds delay = kFirstRedial;
};

SharingService::SharingService(Parts parts) : parts_(std::move(parts)) {}

SharingService::~SharingService() { stop(); }

void SharingService::connected(const std::string& devname, tcp::socket peer) {
  std::size_t& unfinished = handshakes_[devname];
  if (unfinished >= peer::kMaxPendingHandshakes) {
    parts_.logger.info("refused a connection to the share of " + devname +
                       ": too many unfinished handshakes");
    return;  // the socket closes as it goes
  }
  const std::string address = peerAddress(peer);
  ++unfinished;
  auto channel = PeerChannel::create(std::move(peer), address);
  channel->setDeadline(peer::kHandshakeDeadline);
  channel->handshakeAsServer(parts_.hostKey, [this, devname, channel](const auto& error) {
    --handshakes_[devname];
    if (error) {
      parts_.logger.info("share of " + devname + ": " + error->text);
      channel->close();
      return;
    }
    serve(devname, channel, false);
  });
}

void SharingService::serve(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                           bool reverse) {
  if (reverse) {
    std::optional<brannic::Device> device = parts_.shares.find(devname);
    if (!device) return channel->close();
    channel->send(offerMessage(describeShare(*device)));
  }
  channel->receive([this, devname, channel, reverse](const auto& error, const PeerMessage& request) {
    if (error) {
      parts_.logger.info("share of " + devname + ": " + error->text);
      channel->close();
      if (reverse) redial(devname, error->text);
      return;
    }
    onRequest(devname, channel, request, reverse);
  });
}

void SharingService::onRequest(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                               const PeerMessage& request, bool reverse) {
  const std::string type = messageType(request);
  std::optional<brannic::Device> device = parts_.shares.find(devname);
  if (!device) return refuse(channel, peer::code::kUnavailable, devname + " is no longer shared");
  if (type == peer::type::kList) {
    channel->send(sharesMessage({describeShare(*device)}), [channel](const auto&) { channel->close(); });
    return;
  }
  if (type != peer::type::kAttach) {
    return refuse(channel, peer::code::kVersion, "unknown request '" + type + "'");
  }
  attach(devname, channel, request, reverse);
}

void SharingService::refuse(std::shared_ptr<PeerChannel> channel, const char* code,
                            const std::string& text, const std::string& sharedWith) {
  PeerMessage message = errorMessage({code, text});
  if (!sharedWith.empty()) message[peer::key::kSharedWith] = sharedWith;
  channel->send(message, [channel](const auto&) { channel->close(); });
}

void SharingService::attach(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                            const PeerMessage& request, bool reverse) {
  std::optional<std::string> password;
  std::optional<KeyProof> proof;
  try {
    password = attachPassword(request);
    proof = attachKeyProof(request);
  } catch (const wire::DecodeError& bad) {
    return refuse(channel, peer::code::kProtocol, bad.what());
  }
  if (refuseIfHeld(devname, channel)) return;
  const bool clientTls = request.value(kTlsMember, false);
  // A key the share remembers was proven by its password before: no check
  // and no penalty, whatever the address has been up to.
  const std::optional<PublicKey> clientKey = provenKey(proof, *channel);
  if (clientKey && parts_.shares.hashing(devname)) {
    // Shared again a moment ago: the same password keeps its keys.
    parts_.workers.finishAll();
  }
  if (clientKey && parts_.shares.keyAllowed(devname, *clientKey)) {
    parts_.logger.notice(devname + ": " + channel->peer() + " proved the remembered key " +
                         fingerprint(*clientKey));
    hold(devname, channel->peer());
    sessions_.at(devname)->keyAllowed = true;
    return lend(devname, channel, clientTls, reverse);
  }
  if (!parts_.shares.find(devname)->authorization()) {
    hold(devname, channel->peer());
    return lend(devname, channel, clientTls, reverse);
  }
  // A guess costs its sender a growing wait before it is even looked at.
  // The device is held only for a client whose password proved right, so
  // that guesses waiting for their answer keep nobody else out.
  channel->cancelDeadline();
  const auto wait = penalties_.delayFor(channel->peer());
  auto timer = std::make_shared<asio::steady_timer>(parts_.io, wait);
  timer->async_wait([this, devname, channel, timer, clientTls, reverse, clientKey,
                     secret = password.value_or("")](const boost::system::error_code&) mutable {
    if (parts_.shares.hashing(devname)) {
      // Shared a moment ago: its hash is on its way.
      parts_.workers.finishAll();
    }
    const std::string hash = parts_.shares.passwordHash(devname);
    bool queued = parts_.workers.submit([this, devname, channel, hash, secret, clientTls,
                                         reverse, clientKey]() mutable {
      const bool right = verifyPassword(hash, secret);
      sodium_memzero(secret.data(), secret.size());
      return [this, devname, channel, right, clientTls, reverse, clientKey, hash] {
        // The deadline is the peer's: it did not run while this side was
        // checking, which on a loaded machine may take a while (the number
        // of checks waiting is bounded by the worker pool).
        channel->setDeadline(peer::kHandshakeDeadline);
        if (!right) {
          penalties_.failed(channel->peer());
          parts_.logger.notice("wrong password for " + devname + " from " + channel->peer());
          return refuse(channel, peer::code::kPassword, "wrong password for " + devname);
        }
        penalties_.succeeded(channel->peer());
        if (refuseIfHeld(devname, channel)) return;
        hold(devname, channel->peer());
        if (clientKey) rememberKey(devname, *clientKey, hash);
        lend(devname, channel, clientTls, reverse);
      };
    });
    sodium_memzero(secret.data(), secret.size());
    if (!queued) refuse(channel, peer::code::kUnavailable, "the server is busy checking passwords");
  });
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

bool SharingService::refuseIfHeld(const std::string& devname,
                                  const std::shared_ptr<PeerChannel>& channel) {
  auto held = sessions_.find(devname);
  if (held == sessions_.end()) return false;
  parts_.logger.info(devname + ": refused " + channel->peer() + ", it is in use by " +
                     held->second->client);
  refuse(channel, peer::code::kBusy, devname + " is in use by " + held->second->client,
         held->second->client);
  return true;
}

std::uint64_t SharingService::hold(const std::string& devname, const std::string& client) {
  auto session = std::make_unique<Session>(parts_.io);
  session->client = client;
  session->id = ++lastSessionId_;
  const std::uint64_t id = session->id;
  sessions_.emplace(devname, std::move(session));
  return id;
}

void SharingService::lend(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                          bool clientTls, bool reverse) {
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
  plan.kernelTls = plan.encrypt && plan.compression == Compression::kNone && clientTls &&
                   kernelHasTls();
  AttachedDevice attached;
  attached.busnum = exported.busnum;
  attached.devnum = exported.devnum;
  attached.speed = exported.speed;
  attached.enc = plan.encrypt;
  attached.comp = plan.compression != Compression::kNone;
  attached.codec = plan.compression == Compression::kZstd  ? Codec::kZstd
                   : plan.compression == Compression::kLz4 ? Codec::kLz4
                                                           : Codec::kNone;
  PeerMessage message = attachedMessage(attached);
  message[kTlsMember] = plan.kernelTls;
  if (sessions_.at(devname)->keyAllowed) message[peer::key::kKeyAllowed] = true;
  const std::uint64_t id = sessions_.at(devname)->id;
  channel->send(message, [this, devname, channel, plan, id](const auto& error) {
    auto slot = sessions_.find(devname);
    if (slot == sessions_.end() || slot->second->id != id) return channel->close();
    if (error) {
      release(devname, error->text);
      return;
    }
    const DataKeys keys = deriveDataKeys(channel->sessionKeys());
    if (!start(devname, id, channel->releaseSocket(), keys, plan)) return;
    auto dialer = dialers_.find(devname);
    if (dialer != dialers_.end()) dialer->second->delay = kFirstRedial;
  });
}

bool SharingService::start(const std::string& devname, std::uint64_t id, int socket,
                           const DataKeys& keys, const DataPlan& plan) {
  Session& session = *sessions_.at(devname);
  try {
    session.data = std::make_unique<DataSession>(
        socket, keys, RelayRole::kServer, plan, [this, devname, id](const std::string& why) {
          asio::post(parts_.io, [this, devname, id, why] {
            auto ended = sessions_.find(devname);
            if (ended != sessions_.end() && ended->second->id == id) release(devname, why);
          });
        });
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
  const std::uint64_t id = hold(devname, client);
  try {
    parts_.exporter.bind(devname);
  } catch (const KernelError&) {
    sessions_.erase(devname);
    throw;
  }
  return id;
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
    if (current == sessions_.end() || current->second->id != id) return;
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
  release(devname, "disconnected on request");
}

void SharingService::installed(const brannic::Device& device) {
  const std::string devname = device.kernel_devname();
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
                     std::to_string(dialer.delay.count()) + " s");
  dialer.resolver.reset();
  dialer.timer.expires_after(dialer.delay);
  dialer.delay = std::min(dialer.delay * 2, std::chrono::seconds(kLongestRedial));
  dialer.timer.async_wait([this, devname](const boost::system::error_code& error) {
    if (!error && sessions_.count(devname) == 0) dial(devname);
  });
}

}  // namespace lumaportd
