#include "remote/remote_service.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "control/events.h"
#include "datapath/data_session.h"
#include "kernel/kernel_error.h"
#include "options.h"
#include "peer/data_keys.h"
#include "peer/peer_protocol.h"
#include "remote/announces_host.h"
#include "remote/attach_outcome.h"
#include "remote/explore_host.h"
#include "remote/same_host.h"
#include "remote/resume_exchange.h"
#include "peer/secret.h"
#include "wire/protocol.h"
#include "work/backoff.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
namespace state = wire::state;

namespace {

constexpr auto kWatchInterval = 1s;
constexpr auto kConnectDeadline = 10s;
constexpr const char* kManualHub = "TDManualHub";
constexpr const char* kCallbackServer = "TDCallbackServer";
constexpr const char* kUsbipHub = "usbip";
// Unknown servers that dialled in and are still shown; older ones are dropped.
constexpr std::size_t kMaxUnknownCallers = 32;

std::string keyOf(const brannic::Device& device) { return remoteKey(device); }

// A device a USB/IP server exports, as the remote port that imports it.
brannic::Device usbipPort(const std::string& host, unsigned short port, const UsbipDevice& device) {
  brannic::Device remote(host, "", port, kUsbipHub, device.busid);
  remote.setUsbip(true);
  char ids[10];
  std::snprintf(ids, sizeof ids, "%04x:%04x", device.idVendor, device.idProduct);
  remote.setDeviceName(ids);
  return remote;
}

using SharesRead = std::function<void(const std::optional<std::string>& error,
                                      std::vector<PeerShare> shares)>;

// Reads the "shares" messages that answer a "list", as many as the server
// says follow (within a bound), then closes the channel.
void readShares(std::shared_ptr<PeerChannel> channel, std::vector<PeerShare> listed,
                std::size_t messages, SharesRead done) {
  channel->receive([channel, listed = std::move(listed), messages, done](
                       const auto& error, const PeerMessage& reply) mutable {
    try {
      if (error) throw wire::DecodeError(error->text);
      if (messageType(reply) == peer::type::kError) throw wire::DecodeError(errorFrom(reply).text);
      for (PeerShare& share : sharesFrom(reply)) listed.push_back(std::move(share));
      if (moreShares(reply)) {
        if (messages + 1 >= peer::kMaxSharesMessages) {
          throw wire::DecodeError("more than " + std::to_string(peer::kMaxSharesMessages) +
                                  " lists of shares");
        }
        return readShares(channel, std::move(listed), messages + 1, std::move(done));
      }
    } catch (const wire::DecodeError& failure) {
      channel->close();
      return done(std::string(failure.what()), {});
    }
    channel->close();
    done(std::nullopt, std::move(listed));
  });
}

}  // namespace

brannic::Device remotePortOf(const std::string& host, const std::string& reverseHost,
                             const PeerShare& share) {
  brannic::Device device(host, reverseHost, share.tcpPort, share.hub, share.port);
  device.setDeviceNick(share.nick);
  device.setDeviceName(share.name);
  device.setAuthorization(share.auth);
  device.setEncryption(share.enc);
  device.setCompression(share.comp);
  device.setSharedWith(share.sharedWith);
  return device;
}

struct RemoteService::Link {
  explicit Link(asio::io_context& io) : timer(io), resumeTimer(io) {}
  ~Link() { sodium_memzero(password.data(), password.size()); }

  bool reverse() const { return device.reverse_host() == "*"; }

  brannic::Device device;  // as stored, with the holder a server named
  const char* state = state::kDisconnected;
  bool wanted = false;  // the user asked for a connection
  bool reconnect = false;
  // Until it connects, the user's own request: a server serves it even
  // when its user dropped this client lately.
  bool userAsked = false;
  std::string password;
  bool byKey = false;  // the server remembers this daemon's key: no password kept
  // The server forgot the key: the port waits, wanted, for its user to give
  // the password again, and tries its key again only when the daemon starts.
  bool awaitingPassword = false;
  bool byRule = false;  // a connect rule asked for the connection: not saved
  std::optional<RequiredKey> key;  // the key the rule that connects it names
  std::uint64_t attempt = 0;  // callbacks of older attempts find a newer one
  std::shared_ptr<PeerChannel> channel;
  std::shared_ptr<PeerChannel> parked;  // a server that dialled in, waiting
  asio::steady_timer timer;
  Backoff backoff;
  int vhciPort = -1;
  std::unique_ptr<DataSession> data;
  std::optional<ResumeSecret> resume;  // the session can be resumed after a cut
  std::optional<std::chrono::steady_clock::time_point> pausedSince;
  asio::steady_timer resumeTimer;
  std::string pauseReason;  // why the connection was lost, for a late give-up
};

RemoteService::RemoteService(Parts parts)
    : parts_(std::move(parts)),
      usbip_(parts_.io),
      diskTimeouts_(parts_.disks, parts_.grace, parts_.logger) {}

RemoteService::~RemoteService() { stop(); }

std::vector<std::pair<brannic::Device, const char*>> RemoteService::ports() const {
  std::vector<std::pair<brannic::Device, const char*>> listed;
  for (const brannic::Device& device : parts_.ports.ports()) {
    auto link = links_.find(keyOf(device));
    if (link == links_.end()) {
      listed.emplace_back(device, state::kDisconnected);
    } else {
      listed.emplace_back(link->second->device, link->second->state);
    }
  }
  for (const brannic::Device& caller : callers_) listed.emplace_back(caller, state::kDisconnected);
  return listed;
}

RemoteService::Link* RemoteService::find(const brannic::Device& device) {
  auto found = links_.find(keyOf(device));
  return found == links_.end() ? nullptr : found->second.get();
}

RemoteService::Link& RemoteService::linkFor(const brannic::Device& stored) {
  std::unique_ptr<Link>& link = links_[keyOf(stored)];
  if (!link) link = std::make_unique<Link>(parts_.io);
  link->device = stored;
  return *link;
}

void RemoteService::setState(Link& link, const char* state) {
  link.state = state;
  parts_.sink.broadcast(events::remoteState(link.device, state));
}

void RemoteService::add(const brannic::Device& device, const Answer& answer) {
  if (device.usbip() && !isBusid(device.usbport())) {
    return answer(events::error("cannot add " + device.asString(false) + ": " + kBusidRule));
  }
  const brannic::Device stored = parts_.ports.add(merged(device));
  ruleAdded_.erase(keyOf(stored));  // the user's own from now on
  if (auto caller = findCaller(stored); caller != callers_.end()) callers_.erase(caller);
  Link& link = linkFor(stored);
  parts_.logger.notice("added the remote port " + stored.asString(false));
  parts_.sink.broadcast(events::remoteState(link.device, link.state));
  if (stored.host() == kCallbackServer) {
    listenForCallbacks(stored);
  } else if (stored.usbhub() == kManualHub) {
    resolveManual(stored, answer);
  } else if (observer_ && !stored.usbip() && stored.reverse_host().empty()) {
    observer_->added(stored);
  }
}

brannic::Device RemoteService::merged(const brannic::Device& typed) const {
  std::optional<brannic::Device> known;
  for (const brannic::Device& port : parts_.ports.ports()) {
    if (sameRemotePort(port, typed)) known = port;
  }
  for (const brannic::Device& caller : callers_) {
    if (sameRemotePort(caller, typed)) known = caller;
  }
  if (!known) return typed;
  // Host and TCP port alone say nothing its server has not told already.
  if (typed.usbhub() == kManualHub && known->usbhub() != kManualHub) return *known;
  brannic::Device fresh = withoutPassword(typed);
  if (fresh.devicename().empty()) fresh.setDeviceName(known->devicename());
  if (fresh.devicenick().empty()) fresh.setDeviceNick(known->devicenick());
  return fresh;
}

std::vector<brannic::Device>::iterator RemoteService::findCaller(const brannic::Device& device) {
  return std::find_if(callers_.begin(), callers_.end(), [&](const brannic::Device& caller) {
    return sameRemotePort(caller, device);
  });
}

void RemoteService::rememberCaller(const brannic::Device& offered) {
  if (auto known = findCaller(offered); known != callers_.end()) callers_.erase(known);
  callers_.push_back(withoutPassword(offered));
  if (callers_.size() > kMaxUnknownCallers) {
    parts_.sink.broadcast(events::remoteDeleted(callers_.front()));
    callers_.erase(callers_.begin());
  }
  parts_.sink.broadcast(events::remoteState(offered, state::kDisconnected));
}

RemoteService::Link* RemoteService::adoptCaller(const brannic::Device& device) {
  auto caller = findCaller(device);
  if (caller == callers_.end()) return nullptr;
  const brannic::Device stored = parts_.ports.add(*caller);
  callers_.erase(caller);
  parts_.logger.notice("kept the remote port " + stored.asString(false) +
                       " of a server that dialled in");
  return &linkFor(stored);
}

bool RemoteService::mayFallBack(const std::string& host, Reached reached,
                                std::string& why) const {
  if (reached == Reached::kPeer) return false;
  if (parts_.known.pinned(host)) {
    why = "; its key is pinned, so it is not asked over plain USB/IP";
    return false;
  }
  return true;
}

void RemoteService::resolveManual(const brannic::Device& manual, const Answer& answer) {
  const std::string host = manual.host();
  const unsigned short port = manual.port();
  reach(host, port, true, std::nullopt, [this, manual, answer, host, port](
      const auto& error, auto channel, Reached reached, const std::string&) {
    const std::string where = host + ":" + std::to_string(port);
    std::string pinned;
    if (error && reached == Reached::kOtherProtocol && mayFallBack(host, reached, pinned)) {
      return resolveUsbip(manual, answer, *error);
    }
    if (error) {
      answer(events::error("cannot reach " + where + ": " + *error + pinned +
                           "; the port stays as it was typed"));
      return;
    }
    channel->send(listMessage());
    readShares(channel, {}, 0, [this, manual, answer, host, port, where](
                                   const auto& error, std::vector<PeerShare> shares) {
      if (error) {
        answer(events::error("cannot ask " + where + " for its port: " + *error));
        return;
      }
      Link* link = find(manual);
      if (shares.empty() || link == nullptr || link->device.usbhub() != kManualHub) return;
      // The server's own names replace the placeholders; the address stays
      // the one typed, which may reach the share through a forwarded port.
      PeerShare share = shares.front();
      share.tcpPort = port;
      brannic::Device real = remotePortOf(host, "", share);
      link->device = parts_.ports.add(real);
      link->device.setSharedWith(real.sharedWith());
      parts_.logger.notice("the remote port " + where + " is " + link->device.asString(false));
      parts_.sink.broadcast(events::remoteState(link->device, link->state));
      parts_.changed();
      if (observer_) observer_->added(link->device);
    });
  });
}

void RemoteService::resolveUsbip(const brannic::Device& manual, const Answer& answer,
                                 const std::string& why) {
  const std::string host = manual.host();
  const unsigned short port = manual.port();
  usbip_.list(host, port, [this, manual, answer, host, port, why](const auto& error,
                                                                   const auto& devices) {
    const std::string where = host + ":" + std::to_string(port);
    if (error || devices.empty()) {
      answer(events::error("cannot reach " + where + ": " + why +
                           (error ? "" : "; it speaks USB/IP but exports no device") +
                           "; the port stays as it was typed"));
      return;
    }
    Link* link = find(manual);
    if (link == nullptr || link->device.usbhub() != kManualHub) return;
    parts_.logger.warning(where + " does not speak the peer protocol (" + why +
                          "); it is a plain USB/IP server, without key or encryption");
    // One remote port per exported device, in place of the one typed.
    parts_.ports.remove(manual);
    links_.erase(keyOf(manual));
    parts_.sink.broadcast(events::remoteDeleted(manual));
    for (const UsbipDevice& device : devices) {
      const brannic::Device stored = parts_.ports.add(usbipPort(host, port, device));
      Link& added = linkFor(stored);
      parts_.logger.notice("the USB/IP server " + where + " exports " + stored.asString(false));
      parts_.sink.broadcast(events::remoteState(added.device, added.state));
    }
    parts_.changed();
  });
}

void RemoteService::remove(const brannic::Device& device) {
  if (auto caller = findCaller(device); caller != callers_.end()) {
    const brannic::Device offered = *caller;
    callers_.erase(caller);
    parts_.sink.broadcast(events::remoteDeleted(offered));
    return;
  }
  std::optional<brannic::Device> removed = parts_.ports.remove(device);
  if (!removed) throw RemoteError("cannot delete " + device.asString(false) + ": no such remote port");
  ruleAdded_.erase(keyOf(*removed));
  auto found = links_.find(keyOf(*removed));
  if (found != links_.end()) {
    Link& link = *found->second;
    if (link.wanted || link.state != state::kDisconnected) {
      setState(link, state::kDisconnecting);
      takeDown(link);
      setState(link, state::kDisconnected);
    }
    links_.erase(found);
  }
  if (removed->host() == kCallbackServer) callbacks_.erase(removed->port());
  // Adding the port again trusts whatever key its server shows then; while
  // another port of the server stays, so does its pin.
  const auto& left = parts_.ports.ports();
  const bool lastOfHost = std::none_of(left.begin(), left.end(), [&](const brannic::Device& port) {
    return sameHost(port.host(), removed->host());
  });
  try {
    if (lastOfHost && parts_.known.forget(removed->host())) {
      parts_.logger.notice("forgot the key of server " + removed->host());
    }
  } catch (const KnownServersError& error) {
    parts_.logger.error(error.what());
  }
  parts_.logger.notice("deleted the remote port " + removed->asString(false));
  parts_.sink.broadcast(events::remoteDeleted(*removed));
  parts_.changed();
  if (observer_) observer_->dropped(*removed);
}

void RemoteService::connect(const brannic::Device& device, bool reconnect) {
  // A port the rules added that the user connects is the user's from now on.
  const bool ruled = ruleAdded_.erase(keyOf(device)) != 0;
  try {
    connect(device, reconnect, false);
  } catch (const RemoteError&) {
    if (ruled) ruleAdded_.insert(keyOf(device));
    throw;
  }
}

void RemoteService::connect(const brannic::Device& device, bool reconnect, bool byKey,
                            std::optional<RequiredKey> key) {
  Link* link = find(device);
  if (link == nullptr) link = adoptCaller(device);
  const std::string name = device.asString(false);
  if (link == nullptr) {
    throw RemoteError("cannot connect to " + name + ": no such remote port; add it first");
  }
  if (link->device.host() == kCallbackServer) {
    throw RemoteError("cannot connect to " + name + ": it waits for servers to dial in");
  }
  if (link->device.usbhub() == kManualHub) {
    throw RemoteError("cannot connect to " + name + ": its server has not been reached yet");
  }
  if (link->wanted && !link->awaitingPassword) {
    throw RemoteError("cannot connect to " + name + ": it is " + link->state);
  }
  if (link->awaitingPassword) takeDown(*link);
  link->wanted = true;
  link->userAsked = true;
  link->reconnect = reconnect;
  sodium_memzero(link->password.data(), link->password.size());
  link->password = device.password();
  link->byKey = byKey;
  link->byRule = false;
  link->key = std::move(key);
  link->backoff.reset();
  link->device.setSharedWith("");
  setState(*link, state::kConnecting);
  parts_.changed();
  if (reconnect && !link->reverse() && !link->device.usbip()) watchAnnouncements();
  if (link->reverse()) {
    // The server dials in; a connection that already did is taken at once.
    if (std::shared_ptr<PeerChannel> parked = std::move(link->parked)) {
      attach(*link, ++link->attempt, parked);
    }
    return;
  }
  dial(*link);
}

void RemoteService::disconnect(const brannic::Device& device) {
  Link* link = find(device);
  if (link == nullptr || (!link->wanted && link->state == state::kDisconnected)) {
    throw RemoteError("cannot disconnect " + device.asString(false) + ": it is not connected");
  }
  setState(*link, state::kDisconnecting);
  takeDown(*link);
  link->wanted = false;
  sodium_memzero(link->password.data(), link->password.size());
  link->password.clear();
  link->byKey = false;
  link->byRule = false;
  setState(*link, state::kDisconnected);
  parts_.logger.notice("disconnected " + link->device.asString(false));
  parts_.changed();
  if (observer_) observer_->dropped(link->device);
}

void RemoteService::takeDown(Link& link) {
  ++link.attempt;
  link.awaitingPassword = false;
  link.timer.cancel();
  link.resumeTimer.cancel();
  link.resume.reset();
  link.pausedSince.reset();
  if (link.channel) link.channel->close();
  link.channel.reset();
  if (link.vhciPort >= 0) {
    parts_.importer.detach(link.vhciPort);
    diskTimeouts_.forget(link.vhciPort);
  }
  link.vhciPort = -1;
  // A resumable relay tells its peer that the session is over.
  if (link.data && link.data->resumable()) link.data->end();
  link.data.reset();
}

void RemoteService::reach(const std::string& host, unsigned short port, bool pin,
                          std::optional<RequiredKey> required, ReachDone done) {
  auto resolver = std::make_shared<tcp::resolver>(parts_.io);
  auto socket = std::make_shared<tcp::socket>(parts_.io);
  auto deadline = std::make_shared<asio::steady_timer>(parts_.io, kConnectDeadline);
  deadline->async_wait([resolver, socket](const boost::system::error_code& error) {
    if (error) return;
    resolver->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  resolver->async_resolve(
      host, std::to_string(port),
      [this, host, pin, required, resolver, socket, deadline, done](
          const boost::system::error_code& error, tcp::resolver::results_type endpoints) {
        if (error) {
          deadline->cancel();
          return done("cannot resolve " + host + ": " + error.message(), nullptr,
                      Reached::kNothing, "");
        }
        asio::async_connect(
            *socket, endpoints,
            [this, host, pin, required, socket, deadline, done](
                const boost::system::error_code& error, const tcp::endpoint&) {
              deadline->cancel();
              if (error) {
                const bool late = error == asio::error::operation_aborted ||
                                  error == asio::error::bad_descriptor;
                return done(late ? std::string("no answer in time") : error.message(), nullptr,
                            Reached::kNothing, "");
              }
              auto channel = PeerChannel::create(std::move(*socket), host);
              channel->logFaultsTo(parts_.logger);
              channel->setDeadline(peer::kHandshakeDeadline);
              channel->handshakeAsClient([this, host, pin, required, channel, done](
                                             const auto& error, const PublicKey& key) {
                if (error) {
                  channel->close();
                  // A USB/IP server closes on a hello without a word.
                  const bool other = error->kind == ChannelError::Kind::kForeign ||
                                     error->kind == ChannelError::Kind::kClosed;
                  return done(error->text, nullptr,
                              other ? Reached::kOtherProtocol : Reached::kPeer, "");
                }
                const std::string shown = fingerprint(key);
                // Before any pin is made, and before anything is sent.
                if (required && shown != required->fingerprint) {
                  const std::string refused = keyRefusal(host, shown, *required);
                  parts_.logger.error(refused);
                  channel->close();
                  return done(refused, nullptr, Reached::kPeer, shown);
                }
                if (std::optional<std::string> refused = checkPin(host, key, pin)) {
                  channel->close();
                  return done(*refused, nullptr, Reached::kPeer, shown);
                }
                done(std::nullopt, channel, Reached::kPeer, shown);
              });
            });
      });
}

std::optional<std::string> RemoteService::checkPin(const std::string& host, const PublicKey& key,
                                                   bool pin) {
  try {
    KnownServers::Verdict verdict = pin ? parts_.known.check(host, key)
                                        : parts_.known.compare(host, key);
    if (!pin && verdict.outcome == KnownServers::Outcome::kFirstUse) return std::nullopt;
    if (verdict.outcome == KnownServers::Outcome::kMismatch) {
      parts_.logger.error(verdict.mismatch);
      return verdict.mismatch;
    }
    if (verdict.outcome == KnownServers::Outcome::kFirstUse) {
      parts_.logger.notice("trusting the key " + fingerprint(key) + " of server " + host +
                           " from now on");
    }
  } catch (const KnownServersError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

void RemoteService::reachServer(Link& link, std::uint64_t attempt, Reachable reached) {
  const std::string key = keyOf(link.device);
  reach(link.device.host(), link.device.port(), true, link.key,
        [this, key, attempt, reached](const auto& error, std::shared_ptr<PeerChannel> channel,
                                      Reached, const std::string&) {
          auto found = links_.find(key);
          if (found == links_.end() || found->second->attempt != attempt) {
            if (channel) channel->close();
            return;
          }
          reached(*found->second, error, channel);
        });
}

void RemoteService::dial(Link& link) {
  const std::uint64_t attempt = ++link.attempt;
  if (link.device.usbip()) return importUsbip(link, attempt);
  reachServer(link, attempt, [this, attempt](Link& link, const std::optional<std::string>& error,
                                             std::shared_ptr<PeerChannel> channel) {
    if (error) {
      // A changed key, or another than the rule's, is no passing fault:
      // trying again would not help.
      const bool wrongKey = error->rfind("the key of server ", 0) == 0;
      return failed(link, attempt,
                    "cannot connect to " + link.device.asString(false) + ": " + *error, wrongKey);
    }
    attach(link, attempt, channel);
  });
}

void RemoteService::attach(Link& link, std::uint64_t attempt, std::shared_ptr<PeerChannel> channel) {
  link.channel = channel;
  AttachRequest request;
  if (!link.password.empty()) request.password = link.password;
  request.tls = kernelHasTls();
  request.user = link.userAsked;
  request.share = shareOf(link.device);
  request.resumable = parts_.resume && parts_.grace.count() > 0;
  PeerMessage message = attachMessage(request);
  putKeyProof(message, KeyProof::make(parts_.hostKey, channel->transcript()));
  if (request.password) wipe(*request.password);
  channel->setDeadline(peer::kHandshakeDeadline + std::chrono::seconds(30));
  channel->send(message);
  wipeMessage(message);
  const std::string key = keyOf(link.device);
  channel->receive([this, key, attempt, channel](const auto& error, const PeerMessage& reply) {
    auto found = links_.find(key);
    if (found == links_.end() || found->second->attempt != attempt) return channel->close();
    Link& link = *found->second;
    const std::string name = link.device.asString(false);
    if (error) return failed(link, attempt, "cannot connect to " + name + ": " + error->text, false);
    const AttachOutcome outcome =
        readAttachReply(reply, link.device, link.byKey && link.password.empty());
    if (!outcome.device) {
      if (outcome.keyForgotten) {
        // A rule connects its port again by itself, with its own password.
        if (link.byRule) return failed(link, attempt, outcome.why, true);
        return awaitPassword(link, attempt, outcome.why);
      }
      if (!outcome.sharedWith.empty()) link.device.setSharedWith(outcome.sharedWith);
      return failed(link, attempt, outcome.why, outcome.final);
    }
    attached(link, attempt, channel, *outcome.device);
  });
}

void RemoteService::attached(Link& link, std::uint64_t attempt, std::shared_ptr<PeerChannel> channel,
                             const AttachedDevice& device) {
  DataPlan plan;
  plan.encrypt = device.enc;
  plan.compression = device.codec == Codec::kZstd  ? Compression::kZstd
                     : device.codec == Codec::kLz4 ? Compression::kLz4
                                                   : Compression::kNone;
  plan.kernelTls = device.tls;
  link.resume.reset();
  if (device.session && parts_.resume && parts_.grace.count() > 0) {
    link.resume = ResumeSecret::forClient(*device.session, channel->sessionKeys());
    plan.resumable = true;
  }
  if (device.keyAllowed && !link.byKey) {
    // The key is proof enough from now on: the password need not be kept.
    sodium_memzero(link.password.data(), link.password.size());
    link.password.clear();
    link.byKey = true;
    parts_.logger.notice("the server of " + link.device.asString(false) +
                         " remembers this daemon's key: no password is kept for it");
    parts_.changed();
  }
  const DataKeys keys = deriveDataKeys(channel->sessionKeys());
  carry(link, attempt, channel->releaseSocket(), keys, plan, device);
}

void RemoteService::carry(Link& link, std::uint64_t attempt, int socket, const DataKeys& keys,
                          const DataPlan& plan, const AttachedDevice& device) {
  const std::string name = link.device.asString(false);
  try {
    const std::string key = keyOf(link.device);
    link.data = std::make_unique<DataSession>(
        socket, parts_.grace, keys, RelayRole::kClient, plan,
        ResumableRelay::Handlers{
            [this, key, attempt](const std::string& why) {
              asio::post(parts_.io, [this, key, attempt, why] {
                auto found = links_.find(key);
                if (found != links_.end()) paused(*found->second, attempt, why);
              });
            },
            [this, key, attempt](const std::string& why) {
              asio::post(parts_.io, [this, key, attempt, why] {
                auto found = links_.find(key);
                if (found == links_.end()) return;
                failed(*found->second, attempt,
                       "the connection to " + found->second->device.asString(false) +
                           " ended: " + why,
                       false);
              });
            }});
    const int port = parts_.importer.freePort(device.busnum, device.devnum, device.speed);
    parts_.importer.attach(port, link.data->kernelSocket(), device.busnum, device.devnum,
                           device.speed);
    link.vhciPort = port;
    link.data->handedOver();
  } catch (const KernelError& error) {
    return failed(link, attempt, "cannot attach " + name + ": " + error.what(), true);
  } catch (const std::exception& error) {
    return failed(link, attempt, "cannot attach " + name + ": " + error.what(), false);
  }
  link.channel.reset();
  link.backoff.reset();
  link.userAsked = false;
  link.device.setSharedWith("");
  parts_.logger.notice("connected " + name + " (" + link.data->description() +
                       ") on virtual port " + std::to_string(link.vhciPort));
  setState(link, state::kConnected);
  watch(link, attempt);
}

void RemoteService::importUsbip(Link& link, std::uint64_t attempt) {
  const std::string key = keyOf(link.device);
  usbip_.import(link.device.host(), link.device.port(), link.device.usbport(),
                [this, key, attempt](const auto& error, int socket, const UsbipDevice& device) {
                  auto found = links_.find(key);
                  if (found == links_.end() || found->second->attempt != attempt) {
                    if (socket >= 0) ::close(socket);
                    return;
                  }
                  Link& link = *found->second;
                  if (error) {
                    // USB/IP does not say why: busy or gone, it may pass.
                    return failed(link, attempt,
                                  "cannot connect to " + link.device.asString(false) + ": " + *error,
                                  false);
                  }
                  AttachedDevice attached;
                  attached.busnum = device.busnum;
                  attached.devnum = device.devnum;
                  attached.speed = static_cast<int>(device.speed);
                  carry(link, attempt, socket, DataKeys{}, DataPlan{}, attached);
                });
}

void RemoteService::watch(Link& link, std::uint64_t attempt) {
  const std::string key = keyOf(link.device);
  link.timer.expires_after(kWatchInterval);
  link.timer.async_wait([this, key, attempt](const boost::system::error_code& error) {
    auto found = links_.find(key);
    if (error || found == links_.end() || found->second->attempt != attempt) return;
    Link& link = *found->second;
    if (!parts_.importer.attached(link.vhciPort)) {
      return failed(link, attempt,
                    "the connection to " + link.device.asString(false) + " was lost", false);
    }
    // Its disks appear a moment after the attach, and a composite device's
    // one by one.
    diskTimeouts_.check(link.vhciPort);
    watch(link, attempt);
  });
}

void RemoteService::paused(Link& link, std::uint64_t attempt, const std::string& why) {
  if (attempt != link.attempt || !link.resume || link.pausedSince) return;
  link.pausedSince = std::chrono::steady_clock::now();
  link.pauseReason = why;
  parts_.logger.notice("the connection to " + link.device.asString(false) + " paused (" + why +
                       "); resuming it within " + std::to_string(parts_.grace.count()) + " s");
  tryToResume(link, attempt);
}

void RemoteService::tryToResume(Link& link, std::uint64_t attempt) {
  const std::string name = link.device.asString(false);
  if (std::chrono::steady_clock::now() - *link.pausedSince >= parts_.grace) {
    return failed(link, attempt,
                  "the connection to " + name + " was lost (" + link.pauseReason +
                      ") and did not come back within " + std::to_string(parts_.grace.count()) +
                      " s",
                  false);
  }
  reachServer(link, attempt, [this, attempt](Link& link, const std::optional<std::string>& error,
                                             std::shared_ptr<PeerChannel> channel) {
    if (error) return retryResume(link, attempt, *error);
    // From here on nothing more is read from the lost connection: the count
    // sent is what the server replays from.
    const std::uint64_t received = link.data->detach();
    const std::string key = keyOf(link.device);
    askToResume(channel, *link.resume, received,
                [this, key, attempt, channel](const ResumeOutcome& outcome) {
                  auto found = links_.find(key);
                  if (found == links_.end() || found->second->attempt != attempt) {
                    return channel->close();
                  }
                  answeredResume(*found->second, attempt, channel, outcome);
                });
  });
}

void RemoteService::answeredResume(Link& link, std::uint64_t attempt,
                                   std::shared_ptr<PeerChannel> channel,
                                   const ResumeOutcome& outcome) {
  const std::string name = link.device.asString(false);
  using Kind = ResumeOutcome::Kind;
  if (outcome.kind == Kind::kFailed) return retryResume(link, attempt, outcome.why);
  if (outcome.kind == Kind::kNoSession) {
    return failed(link, attempt,
                  "the connection to " + name + " was lost and cannot be resumed: " + outcome.why,
                  false);
  }
  std::uint64_t replayed = 0;
  try {
    replayed = link.data
                   ->resume(channel->releaseSocket(), deriveDataKeys(channel->sessionKeys()),
                            outcome.serverReceived)
                   .bytes;
  } catch (const std::exception& error) {
    return failed(link, attempt, "cannot resume the connection to " + name + ": " + error.what(),
                  false);
  }
  const auto pausedFor = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - *link.pausedSince);
  parts_.logger.notice("resumed the connection to " + name + " after " +
                       std::to_string(pausedFor.count()) + " s, " + std::to_string(replayed) +
                       " bytes replayed to the server");
  link.pausedSince.reset();
}

void RemoteService::retryResume(Link& link, std::uint64_t attempt, const std::string& why) {
  parts_.logger.info("cannot resume the connection to " + link.device.asString(false) + " yet: " +
                     why);
  const std::string key = keyOf(link.device);
  link.resumeTimer.expires_after(Backoff::kFirst);
  link.resumeTimer.async_wait([this, key, attempt](const boost::system::error_code& error) {
    auto found = links_.find(key);
    if (error || found == links_.end() || found->second->attempt != attempt) return;
    tryToResume(*found->second, attempt);
  });
}

void RemoteService::failed(Link& link, std::uint64_t attempt, const std::string& why, bool final) {
  if (attempt != link.attempt) return;
  const std::string holder = link.device.sharedWith();
  takeDown(link);
  link.device.setSharedWith(holder);
  parts_.logger.warning(why);
  if (final || !link.reconnect || !link.wanted) {
    parts_.sink.broadcast(events::error(why));
    link.wanted = false;
    sodium_memzero(link.password.data(), link.password.size());
    link.password.clear();
    link.byKey = false;
    setState(link, state::kDisconnected);
    parts_.changed();
    return;
  }
  if (link.state != state::kReconnecting) setState(link, state::kReconnecting);
  if (link.reverse()) return;  // the server dials in again
  const std::string key = keyOf(link.device);
  const std::uint64_t waiting = link.attempt;
  link.timer.expires_after(link.backoff.next());
  link.timer.async_wait([this, key, waiting](const boost::system::error_code& error) {
    auto found = links_.find(key);
    if (error || found == links_.end() || found->second->attempt != waiting) return;
    dial(*found->second);
  });
}

void RemoteService::awaitPassword(Link& link, std::uint64_t attempt, const std::string& why) {
  if (attempt != link.attempt) return;
  takeDown(link);
  link.awaitingPassword = true;
  parts_.logger.warning(why);
  parts_.sink.broadcast(events::error(why));
  if (link.state != state::kReconnecting) setState(link, state::kReconnecting);
  parts_.sink.broadcast(events::remotePassword(link.device));
}

void RemoteService::watchAnnouncements() {
  // Started before any port reconnects: the servers a new watch hears of
  // first are those announced already, which are not coming back.
  if (discovery_ == nullptr || announcements_) return;
  announcements_ = discovery_->watch([this](const FoundServer& server) { announced(server); });
}

void RemoteService::announced(const FoundServer& server) {
  for (auto& entry : links_) {
    Link& link = *entry.second;
    if (!link.wanted || link.awaitingPassword || link.state != state::kReconnecting ||
        link.reverse() ||
        link.device.usbip() || !announcesHost(server, link.device.host())) {
      continue;
    }
    parts_.logger.notice("server " + link.device.host() + " is back on the network: connecting " +
                         link.device.asString(false) + " at once");
    link.timer.cancel();
    link.backoff.reset();
    dial(link);
  }
}

void RemoteService::explore(const std::string& text, const Answer& answer) {
  const auto [host, port] = splitExploreHost(text);
  if (port == 0) return answer(events::error("cannot explore '" + text + "': not a host"));
  // A host typed without a port may be a plain USB/IP server on its own port.
  const bool portGiven = text.find(':') != std::string::npos;
  reach(host, port, true, std::nullopt, [this, text, host = host, port = port, portGiven, answer](
      const auto& error, auto channel, Reached reached, const std::string& shown) {
    std::string pinned;
    const bool plain = reached == Reached::kOtherProtocol ||
                       (!portGiven && reached == Reached::kNothing);
    if (error && plain && mayFallBack(host, reached, pinned)) {
      const unsigned short tcpPort = portGiven ? port : kUsbipPort;
      usbip_.list(host, tcpPort, [this, text, host, tcpPort, answer, why = *error](
                                     const auto& failure, const auto& devices) {
        if (failure) return answer(events::error("cannot explore " + text + ": " + why));
        parts_.logger.warning(text + " does not speak the peer protocol (" + why + "); " + host +
                              ":" + std::to_string(tcpPort) +
                              " is a plain USB/IP server, without key or encryption");
        for (const UsbipDevice& device : devices) {
          answer(events::serverDevice(usbipPort(host, tcpPort, device)));
        }
        answer(events::serverEnumerated(text));
      });
      return;
    }
    if (error) return answer(events::error("cannot explore " + text + ": " + *error + pinned));
    channel->send(listMessage());
    readShares(channel, {}, 0, [this, text, host, shown, answer](const auto& error,
                                                                 std::vector<PeerShare> shares) {
      if (error) return answer(events::error("cannot explore " + text + ": " + *error));
      for (const PeerShare& share : shares) {
        answer(events::serverDevice(remotePortOf(host, "", share)));
      }
      answer(events::serverEnumerated(text));
      if (observer_) observer_->explored(text, host, shown, shares);
    });
  });
}

void RemoteService::listenForCallbacks(const brannic::Device& device) {
  const unsigned short port = device.port();
  if (callbacks_.count(port) != 0) return;
  try {
    callbacks_[port] = parts_.listeners.listen(
        "", port, [this, port](tcp::socket peer, ConnectionGate::Ticket ticket) {
          calledBack(port, std::move(peer), std::move(ticket));
        });
    parts_.logger.notice("waiting for servers to dial in on TCP port " + std::to_string(port));
  } catch (const std::system_error& error) {
    parts_.logger.error("cannot wait for servers on TCP port " + std::to_string(port) + ": " +
                        error.code().message());
  }
}

void RemoteService::calledBack(unsigned short port, tcp::socket peer,
                               ConnectionGate::Ticket ticket) {
  const std::string host = peerAddress(peer);
  auto channel = PeerChannel::create(std::move(peer), host);
  channel->logFaultsTo(parts_.logger);
  channel->admit(std::move(ticket));
  channel->handshakeAsClient([this, port, host, channel](const auto& error, const PublicKey& key) {
    if (error) return channel->close();
    // Only a port the user keeps pins its server: see below.
    const KnownServers::Verdict verdict = parts_.known.compare(host, key);
    if (verdict.outcome == KnownServers::Outcome::kMismatch) {
      parts_.logger.error({"server key mismatch", host}, verdict.mismatch);
      return channel->close();
    }
    channel->receive([this, port, host, key, channel](const auto& error, const PeerMessage& offer) {
      PeerShare share;
      try {
        if (error) throw wire::DecodeError(error->text);
        if (messageType(offer) != peer::type::kOffer) throw wire::DecodeError("no offer");
        share = offerFrom(offer);
      } catch (const wire::DecodeError& failure) {
        parts_.logger.info({"failed call-back", host},
                           "a server that dialled in from " + host + ": " + failure.what());
        return channel->close();
      }
      share.tcpPort = port;  // the port it reached us on names it here
      brannic::Device offered = remotePortOf(host, "*", share);
      Link* known = find(offered);
      if (known == nullptr) {
        // A stranger is shown, not kept nor held: it dials again by itself,
        // and is pinned once the user connects or adds its port.
        parts_.logger.info({"stranger called back", host},
                           "server " + host + " dialled in with " + offered.asString(false));
        rememberCaller(offered);
        return channel->close();
      }
      if (checkPin(host, key)) return channel->close();
      Link& link = *known;
      if (link.wanted && !link.awaitingPassword && !link.channel && link.vhciPort < 0) {
        attach(link, ++link.attempt, channel);
      } else {
        if (link.parked) link.parked->close();
        link.parked = channel;
        channel->cancelDeadline();
      }
    });
  });
}

void RemoteService::apply(const std::vector<brannic::Device>& ports,
                          const std::vector<SavedConnection>& connections) {
  for (auto it = links_.begin(); it != links_.end();) {
    bool kept = false;
    for (const brannic::Device& port : ports) kept |= keyOf(port) == it->first;
    if (kept) {
      ++it;
      continue;
    }
    takeDown(*it->second);
    ruleAdded_.erase(it->first);
    it = links_.erase(it);
  }
  for (const brannic::Device& port : parts_.ports.ports()) {
    linkFor(port);
    if (port.host() == kCallbackServer) listenForCallbacks(port);
    if (auto caller = findCaller(port); caller != callers_.end()) callers_.erase(caller);
  }
  for (const SavedConnection& saved : connections) {
    Link* link = find(saved.device);
    if (link == nullptr || link->wanted) continue;
    // A copy of its own: copies of a Device share their state, and an empty
    // password (a connection by key) would take the port's "auth" away.
    brannic::Device device(link->device.asString(false), false);
    device.setPassword(saved.password);
    device.setAuthorization(link->device.authorization());
    try {
      connect(device, true, saved.byKey);
      // The daemon's own attempt: a server whose user dropped this client
      // refuses it.
      link->userAsked = false;
      parts_.logger.notice("connecting " + link->device.asString(false) + " again");
    } catch (const RemoteError& error) {
      parts_.logger.warning(error.what());
    }
  }
}

std::vector<SavedConnection> RemoteService::connections() const {
  std::vector<SavedConnection> saved;
  for (const brannic::Device& port : parts_.ports.ports()) {
    auto link = links_.find(keyOf(port));
    if (link != links_.end() && link->second->wanted && link->second->reconnect &&
        !link->second->byRule) {
      saved.push_back({port, link->second->password, link->second->byKey});
    }
  }
  return saved;
}

std::vector<brannic::Device> RemoteService::ruleAddedPorts() const {
  std::vector<brannic::Device> added;
  for (const brannic::Device& port : parts_.ports.ports()) {
    if (ruleAdded_.count(keyOf(port)) != 0) added.push_back(port);
  }
  return added;
}

std::vector<brannic::Device> RemoteService::savedPorts() const {
  std::vector<brannic::Device> saved;
  for (const brannic::Device& port : parts_.ports.ports()) {
    if (ruleAdded_.count(keyOf(port)) == 0) saved.push_back(port);
  }
  return saved;
}

void RemoteService::listShares(const std::string& server, SharesListed done) {
  const auto [host, port] = splitExploreHost(server);
  if (port == 0) {
    asio::post(parts_.io, [server, done] { done("not a host", server, "", {}); });
    return;
  }
  reach(host, port, false, std::nullopt,
        [host = host, done](const auto& error, auto channel, Reached, const std::string& shown) {
          if (error) return done(*error, host, shown, {});
          channel->send(listMessage());
          readShares(channel, {}, 0,
                     [host, shown, done](const auto& error, std::vector<PeerShare> shares) {
                       done(error, host, shown, std::move(shares));
                     });
        });
}

std::optional<brannic::Device> RemoteService::connectByRule(const std::string& host,
                                                            const PeerShare& share,
                                                            const std::string& password,
                                                            std::optional<RequiredKey> key) {
  const brannic::Device listed = remotePortOf(host, "", share);
  Link* link = find(listed);
  if (link != nullptr && link->wanted) return std::nullopt;
  if (link == nullptr) {
    const brannic::Device stored = parts_.ports.add(listed);
    ruleAdded_.insert(keyOf(stored));
    link = &linkFor(stored);
    parts_.logger.notice("added the remote port " + stored.asString(false));
    parts_.sink.broadcast(events::remoteState(link->device, link->state));
  }
  // A copy of its own, as in apply().
  brannic::Device device(link->device.asString(false), false);
  device.setPassword(password);
  device.setAuthorization(link->device.authorization());
  connect(device, true, false, std::move(key));
  link->userAsked = false;
  link->byRule = true;
  return link->device;
}

void RemoteService::stop() {
  for (auto& entry : links_) {
    Link& link = *entry.second;
    if (link.vhciPort >= 0) parts_.logger.notice("detaching " + link.device.asString(false));
    takeDown(link);
    if (link.parked) link.parked->close();
  }
  callbacks_.clear();
  if (announcements_) discovery_->unwatch(*announcements_);
  announcements_.reset();
}

}  // namespace lumaportd
