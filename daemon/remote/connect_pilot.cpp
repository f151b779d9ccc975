/*
 * Finds servers, asks them for their shares and connects those that a connect rule matches. Each
 * round() browses the network, asks the servers the rules name and sets the timer for the next
 * round, while a standing watch reports announcements in between. Found servers go through found()
 * to ask(), whose answers reach connectMatching() and then connect(). Ports in held_ are skipped
 * there, whichever way their share was learned. Callbacks from discovery and share listings hold a
 * weak pointer to alive_, so that those arriving after stop() do nothing.
 */
#include "remote/connect_pilot.h"

#include "rules/password_file.h"
#include "rules/rule_files.h"

namespace lumaportd {

namespace {

// "host:port" as explore takes it, IPv6 addresses in brackets.
std::string serverAt(const std::string& host, unsigned short port) {
  const std::string tcpPort = std::to_string(port);
  // A colon in the host marks an IPv6 address: "::1" with port 7000 becomes "[::1]:7000", where
  // the port can still be told apart.
  return host.find(':') == std::string::npos ? host + ":" + tcpPort
                                             : "[" + host + "]:" + tcpPort;
}

}  // namespace

// The timer takes parts_.io because the parameter has been moved from; parts_ must therefore stay
// declared before timer_.
ConnectPilot::ConnectPilot(Parts parts) : parts_(std::move(parts)), timer_(parts_.io) {}

void ConnectPilot::start() {
  load();
  running_ = true;
  round();
}

void ConnectPilot::reload() {
  // A reload that finds the same rules keeps held_, so it does not reconnect what the user
  // disconnected.
  if (load() && !held_.empty()) {
    parts_.logger.notice("the connect rules changed: they apply again to the " +
                         std::to_string(held_.size()) + " remote ports disconnected by hand");
    held_.clear();
  }
  if (running_) round();
}

void ConnectPilot::stop() {
  running_ = false;
  // Replacing the pointer expires each weak copy given out so far, while callbacks made after a
  // later start() get a live one.
  alive_ = std::make_shared<bool>(true);
  timer_.cancel();
  unwatch();
}

void ConnectPilot::unwatch() {
  if (watch_) parts_.discovery.unwatch(*watch_);
  watch_.reset();
}

bool ConnectPilot::load() {
  ConnectRules rules = ConnectRules::read(ruleFiles(parts_.rulesDir, "connect"), parts_.owner);
  for (const RuleFault& fault : rules.faults()) parts_.logger.warning(fault.text());
  // Compared before the move below, which replaces the old rules.
  const bool changed = !rules.sameAs(rules_);
  rules_ = std::move(rules);
  return changed;
}

void ConnectPilot::round() {
  // A reload can come while a wait is pending; cancelling it keeps one chain of rounds, and none
  // when the rules are now empty.
  timer_.cancel();
  if (rules_.empty()) return unwatch();
  std::weak_ptr<bool> alive = alive_;
  // The watch outlasts a round, so it is registered once; a second one would report each
  // announcement twice.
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
  // A cancelled wait reports an error, and running_ covers a wait that had already finished when
  // stop() was called.
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && running_) round();
  });
}

void ConnectPilot::found(const FoundServer& server) {
  // A server no rule could match is not asked.
  const std::vector<std::string> names{server.host, server.name};
  if (!rules_.admits(names)) return;
  // Port 0 stands for no announced port, so the host is passed alone.
  ask(server.port == 0 ? server.host : serverAt(server.host, server.port), names);
}

void ConnectPilot::ask(const std::string& server, std::vector<std::string> names) {
  std::weak_ptr<bool> alive = alive_;
  parts_.remote.listShares(server, [this, alive, server, names = std::move(names)](
                                       const auto& error, const std::string& host,
                                       std::vector<PeerShare> shares) mutable {
    if (alive.expired()) return;
    if (error) {
      parts_.logger.info("connect rules: cannot ask " + server + " for its shares: " + *error);
      return;
    }
    // The host that the listing reports joins the names already known, so a rule may match the
    // server by any of them.
    names.push_back(host);
    connectMatching(names, host, shares);
  });
}

void ConnectPilot::connectMatching(const std::vector<std::string>& names, const std::string& host,
                                   const std::vector<PeerShare>& shares) {
  for (const PeerShare& share : shares) {
    if (const ConnectRule* rule = rules_.match(names, share)) connect(*rule, host, share);
  }
}

void ConnectPilot::connect(const ConnectRule& rule, const std::string& host,
                           const PeerShare& share) {
  // Checked at each connect and not when asking, because one server may offer both held and free
  // ports.
  if (held_.count(remoteKey(remotePortOf(host, "", share))) != 0) return;
  SecretText password;
  try {
    // The file is read only when the share wants a password and the rule names a file; otherwise
    // an empty password is passed.
    if (share.auth && !rule.passwordFile.empty()) {
      password = readPasswordFile(rule.passwordFile, parts_.owner);
    }
    // Both lvalues: no copy of the password is made here.
    static const std::string kNoPassword;
    const std::optional<brannic::Device> connecting =
        parts_.remote.connectByRule(host, share, password ? *password : kNoPassword);
    if (connecting) {
      parts_.logger.notice("connecting " + connecting->asString(false) + " by rule " +
                           rule.where.text());
    }
  } catch (const RuleError& error) {
    // Caught for each share, so that one failure does not keep the remaining matches from being
    // tried.
    parts_.logger.warning(rule.where.text() + ": " + error.what());
  } catch (const RemoteError& error) {
    parts_.logger.warning(error.what());
  }
}

void ConnectPilot::explored(const std::string& typed, const std::string& host,
                            const std::vector<PeerShare>& shares) {
  if (running_ && !rules_.empty()) connectMatching({typed, host}, host, shares);
}

void ConnectPilot::added(const brannic::Device& port) {
  // The new port's server may offer other shares that a rule matches, so its whole list is asked
  // for.
  if (running_ && !rules_.empty()) ask(serverAt(port.host(), port.port()), {port.host()});
}

// Recorded even while stopped or without rules, so that the port is still held when rules are
// applied later.
void ConnectPilot::dropped(const brannic::Device& port) { held_.insert(remoteKey(port)); }

}  // namespace lumaportd
