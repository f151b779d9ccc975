/*
 * Keeps the connect rules applied to the servers it hears of. round() searches the network, asks
 * the servers the rules name and sets a timer for the next round. found() and added() lead through
 * ask() to connectMatching(), which explored() enters directly, and connect() then makes the port.
 * Callbacks from discovery and from listShares() hold a weak_ptr to `alive_`, which stop()
 * replaces, so late answers do nothing. `held_` collects the ports the user disconnected until a
 * reload brings changed rules.
 */
#include "remote/connect_pilot.h"

#include <algorithm>

#include "rules/password_file.h"
#include "rules/rule_files.h"

namespace lumaportd {

namespace {

// "host:port" as explore takes it, IPv6 addresses in brackets.
std::string serverAt(const std::string& host, unsigned short port) {
  const std::string tcpPort = std::to_string(port);
  return host.find(':') == std::string::npos ? host + ":" + tcpPort
                                             : "[" + host + "]:" + tcpPort;
}

}  // namespace

ConnectPilot::ConnectPilot(Parts parts) : parts_(std::move(parts)), timer_(parts_.io) {}

void ConnectPilot::start() {
  load();
  running_ = true;
  round();
}

void ConnectPilot::reload() {
  // load() stands first in the condition, so the rules are read again even when no port is held.
  if (load() && !held_.empty()) {
    parts_.logger.notice("the connect rules changed: they apply again to the " +
                         std::to_string(held_.size()) + " remote ports disconnected by hand");
    held_.clear();
  }
  if (running_) round();
}

void ConnectPilot::stop() {
  running_ = false;
  // The old pointer goes, so each weak_ptr taken from it expires; the new one serves a later
  // start().
  alive_ = std::make_shared<bool>(true);
  timer_.cancel();
  unwatch();
}

void ConnectPilot::unwatch() {
  if (watch_) parts_.discovery.unwatch(*watch_);
  watch_.reset();
}

bool ConnectPilot::load() {
  ConnectRules rules = ConnectRules::read(ruleFiles(parts_.rulesDir, "connect"), parts_.owner, parts_.known);
  for (const RuleFault& fault : rules.faults()) parts_.logger.warning(fault.text());
  const bool changed = !rules.sameAs(rules_);
  rules_ = std::move(rules);
  return changed;
}

void ConnectPilot::round() {
  // A reload may come while the timer waits; cancelling it keeps to one cycle of rounds.
  timer_.cancel();
  // Without rules no timer is set, so it takes a reload or a start() to begin searching again.
  if (rules_.empty()) return unwatch();
  std::weak_ptr<bool> alive = alive_;
  // The watch lasts from round to round, so it is taken once, while browse() is called afresh each
  // time.
  if (!watch_) {
    watch_ = parts_.discovery.watch([this, alive](const FoundServer& server) {
      if (!alive.expired()) found(server);
    });
  }
  parts_.discovery.browse(
      [this, alive](const FoundServer& server) {
        if (!alive.expired()) found(server);
      },
      [this, alive](const std::string& error) {
        if (!error.empty() && !alive.expired()) parts_.logger.debug(error);
      });
  for (const std::string& server : rules_.namedServers()) ask(server, {server});
  timer_.expires_after(rules_.interval());
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && running_) round();
  });
}

void ConnectPilot::found(const FoundServer& server) {
  // A server no rule could match is not asked. The name it announces
  // itself with is its own say: only the host it is dialled at counts.
  const std::vector<std::string> hosts{server.host};
  if (!rules_.admits(hosts)) return;
  // With port 0 there is no port to add, so the server is asked by its host alone.
  ask(server.port == 0 ? server.host : serverAt(server.host, server.port), hosts);
}

void ConnectPilot::ask(const std::string& server, std::vector<std::string> hosts) {
  std::weak_ptr<bool> alive = alive_;
  parts_.remote.listShares(server, [this, alive, server, hosts = std::move(hosts)](
                                       const auto& error, const std::string& host,
                                       const std::string& fingerprint,
                                       std::vector<PeerShare> shares) mutable {
    if (alive.expired()) return;
    if (error) {
      parts_.logger.info("connect rules: cannot ask " + server + " for its shares: " + *error);
      return;
    }
    // Rules may match the server by the name it was asked under or by the `host` the answer gives.
    hosts.push_back(host);
    connectMatching(hosts, host, fingerprint, shares);
  });
}

void ConnectPilot::connectMatching(const std::vector<std::string>& hosts, const std::string& host,
                                   const std::string& fingerprint,
                                   const std::vector<PeerShare>& shares) {
  std::vector<const ConnectRule*> distrusting;
  // Read once and counted down in the loop: with 14 ports added by rules the room is 2, so of 5
  // new matching shares 2 go to connect() and 3 are left out.
  std::size_t room = roomAt(host);
  std::size_t leftOut = 0;
  for (const PeerShare& share : shares) {
    const ConnectRule* rule = rules_.match(hosts, fingerprint, share);
    if (rule == nullptr) {
      const ConnectRule* other = rules_.distrusting(hosts, fingerprint, share);
      // Listed once, so that a rule gives one warning however many shares it would have matched.
      if (other && std::find(distrusting.begin(), distrusting.end(), other) == distrusting.end()) {
        distrusting.push_back(other);
      }
      continue;
    }
    // A share that is a port already takes no room, so it still goes to connect() when none is
    // left.
    if (!known(host, share)) {
      if (room == 0) {
        ++leftOut;
        continue;
      }
      --room;
    }
    connect(*rule, host, share);
  }
  for (const ConnectRule* rule : distrusting) {
    parts_.logger.warning(keyRefusal(host, fingerprint, {*rule->key, rule->where.text()}));
  }
  if (leftOut > 0) {
    parts_.logger.warning("connect rules: " + std::to_string(kMostPortsPerServer) +
                          " ports of server " + host + " are as many as the rules add: " +
                          std::to_string(leftOut) + " more shares that they match are left out");
  }
}

std::size_t ConnectPilot::roomAt(const std::string& host) const {
  const std::vector<brannic::Device> added = parts_.remote.ruleAddedPorts();
  const auto held = static_cast<std::size_t>(std::count_if(
      added.begin(), added.end(), [&host](const brannic::Device& port) { return port.host() == host; }));
  // Compared first because the subtraction is unsigned: 17 held ports would wrap round to a huge
  // number.
  return held >= kMostPortsPerServer ? 0 : kMostPortsPerServer - held;
}

bool ConnectPilot::known(const std::string& host, const PeerShare& share) const {
  const std::string key = remoteKey(remotePortOf(host, "", share));
  const auto ports = parts_.remote.ports();
  return std::any_of(ports.begin(), ports.end(),
                     [&key](const auto& port) { return remoteKey(port.first) == key; });
}

void ConnectPilot::connect(const ConnectRule& rule, const std::string& host,
                           const PeerShare& share) {
  if (held_.count(remoteKey(remotePortOf(host, "", share))) != 0) return;
  SecretText password;
  try {
    // Read only for a share that asks for a password, so a fault in the file does not hold up one
    // that needs none.
    if (share.auth && !rule.passwordFile.empty()) {
      password = readPasswordFile(rule.passwordFile, parts_.owner);
    }
    // Both lvalues: no copy of the password is made here.
    static const std::string kNoPassword;
    std::optional<RequiredKey> key;
    // The key is passed on to connectByRule() with the rule's place, so the demand does not end
    // with the match against the listing.
    if (rule.key) key = RequiredKey{*rule.key, rule.where.text()};
    const std::optional<brannic::Device> connecting =
        parts_.remote.connectByRule(host, share, password ? *password : kNoPassword, key);
    if (connecting) {
      parts_.logger.notice("connecting " + connecting->asString(false) + " by rule " +
                           rule.where.text());
    }
  } catch (const RuleError& error) {
    // The fault stops this share only; connectMatching() goes on with the next.
    parts_.logger.warning(rule.where.text() + ": " + error.what());
  } catch (const RemoteError& error) {
    parts_.logger.warning(error.what());
  }
}

void ConnectPilot::explored(const std::string& typed, const std::string& host,
                            const std::string& fingerprint, const std::vector<PeerShare>& shares) {
  // The shares are at hand already, so the server is not asked again.
  if (running_ && !rules_.empty()) connectMatching({typed, host}, host, fingerprint, shares);
}

void ConnectPilot::added(const brannic::Device& port) {
  // Asks for all the shares of that server, as others there may match a rule.
  if (running_ && !rules_.empty()) ask(serverAt(port.host(), port.port()), {port.host()});
}

// Recorded even while stopped or without rules; the key has to be formed as connect() forms it, or
// the port would be connected again.
void ConnectPilot::dropped(const brannic::Device& port) { held_.insert(remoteKey(port)); }

}  // namespace lumaportd
