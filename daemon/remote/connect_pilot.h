// Connects the remote ports that the connect rules name, with no command
// typed: it asks every server it finds for its shares (those the network
// search finds, every `interval` and as soon as one announces itself; those
// the rules name; those the user explores or adds) and connects each share
// that a rule matches, by the hosts it dials (never by the name a server
// announces) and the key the server shows. A share matched but for its
// server's key is logged and left alone. The rules add at most
// kMostPortsPerServer ports of one server. A port the user disconnects (or
// deletes) is left alone until the rules change on a reload.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "discovery/discovery.h"
#include "logger.h"
#include "remote/remote_observer.h"
#include "remote/remote_service.h"
#include "rules/connect_rules.h"

namespace lumaportd {

class ConnectPilot : public RemoteObserver {
 public:
  struct Parts {
    boost::asio::io_context& io;
    Discovery& discovery;
    RemoteService& remote;
    Logger& logger;
    std::string rulesDir;
    uid_t owner;  // who besides root may own a password file: the daemon's user
    const KnownServers& known;  // whose pins stand for the keys rules need and do not give
  };
  static constexpr std::size_t kMostPortsPerServer = 16;

  explicit ConnectPilot(Parts parts);

  // Reads the rules and, when there are any, starts looking for servers.
  void start();
  // Reads the rules again; when they changed, ports the user disconnected
  // are theirs again. Looks for servers at once.
  void reload();
  void stop();

  void explored(const std::string& typed, const std::string& host, const std::string& fingerprint,
                const std::vector<PeerShare>& shares) override;
  void added(const brannic::Device& port) override;
  void dropped(const brannic::Device& port) override;

 private:
  // Reads the rules, logging each fault; true when they changed.
  bool load();
  void unwatch();
  // Searches the network and asks the servers the rules name, then again
  // after the interval.
  void round();
  void found(const FoundServer& server);
  // Asks `server` ("host" or "host:port") for its shares, dialled also as `hosts`.
  void ask(const std::string& server, std::vector<std::string> hosts);
  // Connects the shares of the server reached at `host`, showing the key
  // `fingerprint`, that a rule matches.
  void connectMatching(const std::vector<std::string>& hosts, const std::string& host,
                       const std::string& fingerprint, const std::vector<PeerShare>& shares);
  void connect(const ConnectRule& rule, const std::string& host, const PeerShare& share);
  // How many ports the rules may still add for the server at `host`, and
  // whether `share` of it is a port known already.
  std::size_t roomAt(const std::string& host) const;
  bool known(const std::string& host, const PeerShare& share) const;

  Parts parts_;
  ConnectRules rules_;
  boost::asio::steady_timer timer_;
  bool running_ = false;
  std::optional<Discovery::WatchId> watch_;  // while servers that announce themselves are asked
  std::set<std::string> held_;  // remoteKey() of the ports the user disconnected
  // Answers that come after stop() find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaportd
