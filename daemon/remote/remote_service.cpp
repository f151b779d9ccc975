/*
 * Keeps one link per stored remote port, under the port's identity, and steers it on behalf of the
 * user, the connect rules, a loaded state and servers that dial in. Requests to connect pass
 * through startable(), which refuses ports that cannot start, and then start(), which saves the
 * state. Ports offered by unknown servers stay in a separate list until someone takes them. Ports
 * added by rules are stored like the others but marked, so that they can be left out of what is
 * saved. What the links report is broadcast to the front-ends.
 */
#include "remote/remote_service.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "control/events.h"
#include "options.h"
#include "peer/peer_protocol.h"
#include "remote/announces_host.h"
#include "remote/explore_host.h"
#include "remote/remote_port_of.h"
#include "remote/same_host.h"
#include "remote/server_reach.h"
#include "wire/protocol.h"

namespace lumaportd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
namespace state = wire::state;

namespace {

// Unknown servers that dialled in and are still shown; older ones are dropped.
constexpr std::size_t kMaxUnknownCallers = 32;
constexpr const char* kManualHub = "TDManualHub";
constexpr const char* kCallbackServer = "TDCallbackServer";

std::string keyOf(const brannic::Device& device) { return remoteKey(device); }

}  // namespace


// The links and the callback handler refer back to this object, which is why the destructor goes
// through stop() while the members still exist.
RemoteService::RemoteService(Parts parts)
    : parts_(std::move(parts)),
      reach_(parts_.io, parts_.known, parts_.logger),
      diskTimeouts_(parts_.disks, parts_.grace, parts_.logger),
      callbacks_(parts_.listeners, parts_.known, parts_.logger,
                 [this](const std::string& host, const PublicKey& key, const PeerShare& share,
                        std::shared_ptr<PeerChannel> channel) {
                   offered(host, key, share, std::move(channel));
                 }),
      callers_(kMaxUnknownCallers) {}

RemoteService::~RemoteService() { stop(); }

// Where a link exists, its own copy of the device is listed, as it may know more than the stored
// one. Offered ports come last and have no link, so they count as disconnected.
std::vector<std::pair<brannic::Device, const char*>> RemoteService::ports() const {
  std::vector<std::pair<brannic::Device, const char*>> listed;
  for (const brannic::Device& device : parts_.ports.ports()) {
    auto link = links_.find(keyOf(device));
    if (link == links_.end()) {
      listed.emplace_back(device, state::kDisconnected);
    } else {
      listed.emplace_back(link->second->device(), link->second->wireText());
    }
  }
  for (const brannic::Device& caller : callers_.all()) {
    listed.emplace_back(caller, state::kDisconnected);
  }
  return listed;
}

Link* RemoteService::find(const brannic::Device& device) {
  auto found = links_.find(keyOf(device));
  return found == links_.end() ? nullptr : found->second.get();
}

// Finds or creates the link. An existing link gets the stored device as well, so settings replaced
// by adding the port again reach it without a new link.
Link& RemoteService::linkFor(const brannic::Device& stored) {
  std::shared_ptr<Link>& link = links_[keyOf(stored)];
  if (!link) {
    link = std::make_shared<Link>(Link::Parts{parts_.io, parts_.importer, diskTimeouts_, reach_,
                                              parts_.hostKey, parts_.grace, parts_.resume,
                                              parts_.logger, *this, parts_.keeper},
                                  stored);
  }
  link->device() = stored;
  return *link;
}

void RemoteService::shown(const Link& link) {
  parts_.sink.broadcast(events::remoteState(link.device(), link.wireText()));
}

void RemoteService::failure(const Link&, const std::string& why) {
  parts_.sink.broadcast(events::error(why));
}

void RemoteService::passwordWanted(const Link& link) {
  parts_.sink.broadcast(events::remotePassword(link.device()));
}

void RemoteService::changed() { parts_.changed(); }

// Stores the port first, then shows it, and resolves or listens last, so a failure to reach the
// server leaves the port in place. A port typed by host and TCP port is reported to the observer
// by resolveManual(), once its server has named it.
void RemoteService::add(const brannic::Device& device, const Answer& answer) {
  if (device.usbip() && !isBusid(device.usbport())) {
    return answer(events::error("cannot add " + device.asString(false) + ": " + kBusidRule));
  }
  const brannic::Device stored = parts_.ports.add(merged(device));
  ruleAdded_.erase(keyOf(stored));  // the user's own from now on
  // Now that the port is stored, it must leave the offered ones, or ports() would list it twice.
  callers_.take(stored);
  Link& link = linkFor(stored);
  parts_.logger.notice("added the remote port " + stored.asString(false));
  parts_.sink.broadcast(events::remoteState(link.device(), link.wireText()));
  if (stored.host() == kCallbackServer) {
    callbacks_.listen(stored.port());
  } else if (stored.usbhub() == kManualHub) {
    resolveManual(stored, answer);
  } else if (observer_ && !stored.usbip() && stored.reverse_host().empty()) {
    observer_->added(stored);
  }
}

// Finds what is known of the port among the stored and the offered ones; an offered match, looked
// at last, wins. Names given in `typed` are kept and just the empty ones are filled in: a known
// nick "desk" survives adding the port with no nick, but gives way to a typed "lab".
brannic::Device RemoteService::merged(const brannic::Device& typed) const {
  std::optional<brannic::Device> known;
  for (const brannic::Device& port : parts_.ports.ports()) {
    if (sameRemotePort(port, typed)) known = port;
  }
  for (const brannic::Device& caller : callers_.all()) {
    if (sameRemotePort(caller, typed)) known = caller;
  }
  if (!known) return typed;
  // Host and TCP port alone say nothing its server has not told already.
  if (typed.usbhub() == kManualHub && known->usbhub() != kManualHub) return *known;
  // The copy shares no state with `typed`, so filling in names does not change the caller's
  // device.
  brannic::Device fresh = withoutPassword(typed);
  if (fresh.devicename().empty()) fresh.setDeviceName(known->devicename());
  if (fresh.devicenick().empty()) fresh.setDeviceNick(known->devicenick());
  return fresh;
}

void RemoteService::rememberCaller(const brannic::Device& offered) {
  // The list of callers is bounded: remembering a new one may push out another, which the
  // front-ends must then be told is gone.
  if (auto dropped = callers_.remember(offered)) {
    parts_.sink.broadcast(events::remoteDeleted(*dropped));
  }
  parts_.sink.broadcast(events::remoteState(offered, state::kDisconnected));
}

// Moves an offered port to the stored ones and gives it a link. It does not save by itself; on the
// way through connect(), start() does that.
Link* RemoteService::adoptCaller(const brannic::Device& device) {
  std::optional<brannic::Device> caller = callers_.take(device);
  if (!caller) return nullptr;
  const brannic::Device stored = parts_.ports.add(*caller);
  parts_.logger.notice("kept the remote port " + stored.asString(false) +
                       " of a server that dialled in");
  return &linkFor(stored);
}

// The answer comes later, so the handler holds copies and looks the link up again: the port may
// have been deleted or resolved in the meantime. A result with `usbip` set must also carry a
// listing error, since that branch dereferences it as the reason the peer protocol failed.
void RemoteService::resolveManual(const brannic::Device& manual, const Answer& answer) {
  const std::string host = manual.host();
  const unsigned short port = manual.port();
  reach_.find(host, port, true, false, port, [this, manual, answer, host, port](auto found) {
    const std::string where = host + ":" + std::to_string(port);
    const auto& error = found.listing.error;
    if (error && found.listing.asked) {
      return answer(events::error("cannot ask " + where + " for its port: " + *error));
    }
    if (found.usbip) return resolveUsbip(manual, answer, *error, found);
    if (error) {
      return answer(events::error("cannot reach " + where + ": " + *error +
                                  "; the port stays as it was typed"));
    }
    Link* link = find(manual);
    if (found.listing.shares.empty() || link == nullptr || link->device().usbhub() != kManualHub) {
      return;
    }
    // The server's own names replace the placeholders; the address stays
    // the one typed, which may reach the share through a forwarded port.
    PeerShare share = found.listing.shares.front();
    // Host and TCP port are the identity, so keeping the typed ones makes ports.add() replace the
    // placeholder and leaves the link under its key. If the user typed port 9000 and the server
    // names 7000, the port stays at 9000.
    share.tcpPort = port;
    brannic::Device real = remotePortOf(host, "", share);
    link->device() = parts_.ports.add(real);
    link->device().setSharedWith(real.sharedWith());
    parts_.logger.notice("the remote port " + where + " is " + link->device().asString(false));
    parts_.sink.broadcast(events::remoteState(link->device(), link->wireText()));
    parts_.changed();
    if (observer_) observer_->added(link->device());
  });
}

// Replaces the typed port with one port per device. Until at least one device is known nothing is
// changed, so an unreachable or empty server leaves the typed port as it was.
void RemoteService::resolveUsbip(const brannic::Device& manual, const Answer& answer,
                                 const std::string& why, const ServerReach::Found& found) {
  const std::string where = manual.host() + ":" + std::to_string(manual.port());
  if (found.usbipError || found.devices.empty()) {
    return answer(events::error("cannot reach " + where + ": " + why +
                                (found.usbipError ? "" : "; it speaks USB/IP but exports no device") +
                                "; the port stays as it was typed"));
  }
  Link* link = find(manual);
  if (link == nullptr || link->device().usbhub() != kManualHub) return;
  parts_.logger.warning(where + " does not speak the peer protocol (" + why +
                        "); it is a plain USB/IP server, without key or encryption");
  // One remote port per exported device, in place of the one typed.
  parts_.ports.remove(manual);
  links_.erase(keyOf(manual));
  parts_.sink.broadcast(events::remoteDeleted(manual));
  for (const UsbipDevice& device : found.devices) {
    const brannic::Device stored =
        parts_.ports.add(usbipPort(manual.host(), manual.port(), device));
    Link& added = linkFor(stored);
    parts_.logger.notice("the USB/IP server " + where + " exports " + stored.asString(false));
    parts_.sink.broadcast(events::remoteState(added.device(), added.wireText()));
  }
  // Saved once, after the last device, so that the saved list is not a partial one.
  parts_.changed();
}

void RemoteService::remove(const brannic::Device& device) {
  // An offered port was not stored and has no link of its own, so telling the front-ends is all
  // there is to do.
  if (std::optional<brannic::Device> offered = callers_.take(device)) {
    return parts_.sink.broadcast(events::remoteDeleted(*offered));
  }
  std::optional<brannic::Device> removed = parts_.ports.remove(device);
  if (!removed) throw RemoteError("cannot delete " + device.asString(false) + ": no such remote port");
  ruleAdded_.erase(keyOf(*removed));
  auto found = links_.find(keyOf(*removed));
  if (found != links_.end()) {
    found->second->stop();
    links_.erase(found);
  }
  if (removed->host() == kCallbackServer) callbacks_.forget(removed->port());
  // Adding the port again trusts whatever key its server shows then; while
  // another port of the server stays, so does its pin.
  const auto& left = parts_.ports.ports();
  // Counted after the removal, so the deleted port does not keep its own server's key. With two
  // ports on one host, deleting the first leaves the pin and deleting the second forgets it.
  const bool lastOfHost = std::none_of(left.begin(), left.end(), [&](const brannic::Device& port) {
    return sameHost(port.host(), removed->host());
  });
  try {
    if (lastOfHost && parts_.known.forget(removed->host())) {
      parts_.logger.notice("forgot the key of server " + removed->host());
    }
  } catch (const KnownServersError& error) {
    // A key that could not be forgotten is logged, and the deletion still runs to its end.
    parts_.logger.error(error.what());
  }
  parts_.logger.notice("deleted the remote port " + removed->asString(false));
  parts_.sink.broadcast(events::remoteDeleted(*removed));
  parts_.changed();
  if (observer_) observer_->dropped(*removed);
}

// The mark of the rules is cleared before start() saves the state, so the port is already among
// savedPorts() then. When startable() throws, the mark stays.
void RemoteService::connect(const brannic::Device& device, bool reconnect) {
  Link& link = startable(device);
  // A port the rules added that the user connects is the user's from now on.
  ruleAdded_.erase(keyOf(link.device()));
  Link::Request request;
  request.origin = Link::Origin::kUser;
  request.reconnect = reconnect;
  request.password = device.password();
  start(link, std::move(request));
}

// Looks among the links first, then among the offered ports, which are stored on the way. The
// checks that follow refuse the two kinds of placeholder and a link that is already busy.
Link& RemoteService::startable(const brannic::Device& device) {
  Link* link = find(device);
  if (link == nullptr) link = adoptCaller(device);
  const std::string name = device.asString(false);
  if (link == nullptr) {
    throw RemoteError("cannot connect to " + name + ": no such remote port; add it first");
  }
  if (link->device().host() == kCallbackServer) {
    throw RemoteError("cannot connect to " + name + ": it waits for servers to dial in");
  }
  if (link->device().usbhub() == kManualHub) {
    throw RemoteError("cannot connect to " + name + ": its server has not been reached yet");
  }
  // A link that waits for a password counts as wanted, yet may be started again: connecting once
  // more is how the user supplies the password.
  if (link->wanted() && link->state() != Link::State::kAwaitingPassword) {
    throw RemoteError("cannot connect to " + name + ": it is " + link->wireText());
  }
  return *link;
}

void RemoteService::start(Link& link, Link::Request request) {
  // Worked out before the request is moved into the link, after which its fields can no longer be
  // relied on.
  const bool watches = request.reconnect && !link.reverse() && !link.device().usbip();
  link.start(std::move(request));
  parts_.changed();
  if (watches) watchAnnouncements();
}

void RemoteService::disconnect(const brannic::Device& device) {
  Link* link = find(device);
  if (link == nullptr || !link->wanted()) {
    throw RemoteError("cannot disconnect " + device.asString(false) + ": it is not connected");
  }
  link->stop();
  parts_.logger.notice("disconnected " + link->device().asString(false));
  parts_.changed();
  if (observer_) observer_->dropped(link->device());
}

void RemoteService::watchAnnouncements() {
  // Started before any port reconnects: the servers a new watch hears of
  // first are those announced already, which are not coming back.
  if (discovery_ == nullptr || announcements_) return;
  announcements_ = discovery_->watch([this](const FoundServer& server) { announced(server); });
}

void RemoteService::announced(const FoundServer& server) {
  // Goes through all links, since one server may offer several of the ports waiting here.
  for (auto& entry : links_) {
    Link& link = *entry.second;
    if (!link.waitsForAnnouncement() || !announcesHost(server, link.device().host())) continue;
    parts_.logger.notice("server " + link.device().host() + " is back on the network: connecting " +
                         link.device().asString(false) + " at once");
    link.announced();
  }
}

// `answer` may be called many times: once per device or share, then once with the event that ends
// the listing. An error takes the place of the whole listing.
void RemoteService::explore(const std::string& text, const Answer& answer) {
  const auto [host, port] = splitExploreHost(text);
  if (port == 0) return answer(events::error("cannot explore '" + text + "': not a host"));
  // A host typed without a port may be a plain USB/IP server on its own port.
  const bool portGiven = text.find(':') != std::string::npos;
  // "box" is tried as a USB/IP server on kUsbipPort, while "box:5000" is tried on 5000 for both
  // protocols.
  const unsigned short usbipTcpPort = portGiven ? port : kUsbipPort;
  reach_.find(host, port, true, !portGiven, usbipTcpPort,
              [this, text, host = host, usbipTcpPort, answer](auto found) {
                const auto& error = found.listing.error;
                if (found.usbip && found.usbipError) {
                  return answer(events::error("cannot explore " + text + ": " + *error));
                }
                if (found.usbip) {
                  parts_.logger.warning(text + " does not speak the peer protocol (" + *error +
                                        "); " + host + ":" + std::to_string(usbipTcpPort) +
                                        " is a plain USB/IP server, without key or encryption");
                  for (const UsbipDevice& device : found.devices) {
                    answer(events::serverDevice(usbipPort(host, usbipTcpPort, device)));
                  }
                  return answer(events::serverEnumerated(text));
                }
                if (error) return answer(events::error("cannot explore " + text + ": " + *error));
                for (const PeerShare& share : found.listing.shares) {
                  answer(events::serverDevice(remotePortOf(host, "", share)));
                }
                answer(events::serverEnumerated(text));
                // The observer hears of peer servers alone; the USB/IP branch has returned by now,
                // as it has no fingerprint or shares to pass on.
                if (observer_) {
                  observer_->explored(text, host, found.listing.fingerprint, found.listing.shares);
                }
              });
}

// Each path either closes the channel or hands it to the link that knows the port.
void RemoteService::offered(const std::string& host, const PublicKey& key,
                            const PeerShare& share, std::shared_ptr<PeerChannel> channel) {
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
  // A kept port takes the call only if the key passes the check against the pinned one; otherwise
  // the link does not hear of it.
  if (reach_.checkPin(host, key)) return channel->close();
  known->called(channel);
}

// The order matters: links of ports that are gone end first, each stored port then gets its link,
// kept sessions are taken over, and saved connections come last. The first loop goes by `ports`
// and the second by the manager, so the manager must hold the loaded ports before this is called.
void RemoteService::apply(const std::vector<brannic::Device>& ports,
                          const std::vector<SavedConnection>& connections) {
  for (auto it = links_.begin(); it != links_.end();) {
    bool kept = false;
    for (const brannic::Device& port : ports) kept |= keyOf(port) == it->first;
    if (kept) {
      ++it;
      continue;
    }
    // Detached before the map lets go of it; erase() then gives the next entry, as the old
    // iterator is no longer valid.
    it->second->detach();
    ruleAdded_.erase(it->first);
    it = links_.erase(it);
  }
  for (const brannic::Device& port : parts_.ports.ports()) {
    linkFor(port);
    if (port.host() == kCallbackServer) callbacks_.listen(port.port());
    callers_.take(port);
  }
  takeOverKept();
  for (const SavedConnection& saved : connections) {
    Link* link = find(saved.device);
    // Leaves alone a link that kept running through the load or has just taken over its session,
    // so the device is not attached a second time.
    if (link == nullptr || link->wanted()) continue;
    // The daemon's own attempt: a server whose user dropped this client
    // refuses it.
    Link::Request request;
    request.origin = Link::Origin::kSaved;
    request.reconnect = true;
    request.password = saved.password;
    request.byKey = saved.byKey;
    try {
      start(startable(link->device()), std::move(request));
      parts_.logger.notice("connecting " + link->device().asString(false) + " again");
    } catch (const RemoteError& error) {
      // One port that cannot start, such as one whose server has not been reached, does not hold
      // up the others.
      parts_.logger.warning(error.what());
    }
  }
}

std::vector<SavedConnection> RemoteService::connections() const {
  std::vector<SavedConnection> saved;
  for (const brannic::Device& port : parts_.ports.ports()) {
    auto link = links_.find(keyOf(port));
    // Saves what should come back by itself: connections still wanted, with reconnection on. Those
    // made by rules are left out even on a port that the user added.
    if (link != links_.end() && link->second->wanted() && link->second->reconnects() &&
        !link->second->byRule()) {
      saved.push_back({port, link->second->password(), link->second->byKey()});
    }
  }
  return saved;
}

std::vector<brannic::Device> RemoteService::ruleAddedPorts() const { return portsAdded(true); }

std::vector<brannic::Device> RemoteService::savedPorts() const { return portsAdded(false); }

std::vector<brannic::Device> RemoteService::portsAdded(bool byRules) const {
  std::vector<brannic::Device> added;
  for (const brannic::Device& port : parts_.ports.ports()) {
    // The ports split into two lists with none in both: the comparison picks the marked ports for
    // true and the unmarked ones for false.
    if ((ruleAdded_.count(keyOf(port)) != 0) == byRules) added.push_back(port);
  }
  return added;
}

void RemoteService::listShares(const std::string& server, SharesListed done) {
  const auto [host, port] = splitExploreHost(server);
  if (port == 0) {
    // Posted rather than called here, so `done` does not run before listShares() has returned.
    asio::post(parts_.io, [server, done] { done("not a host", server, "", {}); });
    return;
  }
  reach_.list(host, port, false, [host = host, done](ServerReach::Listing listing) {
    done(listing.error, host, listing.fingerprint, std::move(listing.shares));
  });
}

// A port that already has a link is used as it is and not marked, so a user's port stays saved
// while the connection, by its origin, does not. A port added here stays known even if startable()
// then throws.
std::optional<brannic::Device> RemoteService::connectByRule(const std::string& host,
                                                            const PeerShare& share,
                                                            const std::string& password,
                                                            std::optional<RequiredKey> key) {
  const brannic::Device listed = remotePortOf(host, "", share);
  Link* link = find(listed);
  if (link != nullptr && link->wanted()) return std::nullopt;
  if (link == nullptr) {
    link = &addRulePort(listed);
    parts_.logger.notice("added the remote port " + link->device().asString(false));
    parts_.sink.broadcast(events::remoteState(link->device(), link->wireText()));
  }
  Link::Request request;
  request.origin = Link::Origin::kRule;
  request.reconnect = true;
  request.password = password;
  request.key = std::move(key);
  start(startable(link->device()), std::move(request));
  return link->device();
}

void RemoteService::keepForTakeOver(std::vector<KeptSession> links) { kept_ = std::move(links); }

// Each session is matched to a link by the port text in its record. Whatever goes wrong with one
// is caught and logged inside the loop, so the next ones still get their turn.
void RemoteService::takeOverKept() {
  // Those not taken over end as they go.
  for (KeptSession& session : kept_) {
    try {
      const brannic::Device port(session.record().get("port"), false);
      if (!port) throw SessionRecordError("its remote port does not read as one");
      Link* link = find(port);
      // Compares with the number that LinkRecord writes for the origin, so the values of
      // Link::Origin must stay the same from one process to the next.
      const bool byRule = session.record().number("origin") ==
                          static_cast<std::uint64_t>(Link::Origin::kRule);
      // Rules add their ports anew in every process.
      if (link == nullptr && byRule) link = &addRulePort(port);
      if (link == nullptr) throw SessionRecordError("its remote port is no longer known");
      // Taking over would clash with the connection the link already has.
      if (link->wanted()) throw SessionRecordError("its remote port is connected already");
      link->takeOver(session);
      parts_.sink.broadcast(events::remoteState(link->device(), link->wireText()));
    } catch (const std::exception& error) {
      parts_.logger.warning(cannotTakeOver(session.name(), error.what()));
    }
  }
  kept_.clear();
}

// Marks the port before anything can save the state, so it does not slip into savedPorts().
// Telling the front-ends is left to the callers.
Link& RemoteService::addRulePort(const brannic::Device& listed) {
  const brannic::Device stored = parts_.ports.add(listed);
  ruleAdded_.insert(keyOf(stored));
  return linkFor(stored);
}

bool RemoteService::holdsVirtualPort(int port) const {
  for (const auto& entry : links_) {
    if (entry.second->virtualPort() == port) return true;
  }
  return false;
}

void RemoteService::handOver() {
  // Has to come before stop(), which detaches the links: the sessions meant for the next process
  // must be handed over by then.
  for (auto& entry : links_) entry.second->handOver();
  stop();
}

// May run more than once, as after handOver() and again from the destructor. The links stay in the
// map, so ports() still works, and the watch is reset so that it is not ended twice.
void RemoteService::stop() {
  for (auto& entry : links_) {
    Link& link = *entry.second;
    if (link.carried()) parts_.logger.notice("detaching " + link.device().asString(false));
    link.detach();
  }
  callbacks_.clear();
  if (announcements_) discovery_->unwatch(*announcements_);
  announcements_.reset();
}

}  // namespace lumaportd
