// The client side of the peer protocol: connects the remote ports this
// daemon knows, each with its state (connecting, connected, reconnecting,
// disconnecting, disconnected), tries again with a growing delay where the
// user asked for it, pins each server's key on first contact (and holds a
// connection that a connect rule makes to the key the rule names), resolves ports
// added by host and TCP port, explores servers, and waits on callback ports
// for servers that dial in (pinned only once the user takes their port).
// Each attach proves this daemon's host key; once a server says it
// remembers the key, the port's password is dropped. Ports and connections
// that the connect rules make are kept apart: they are not saved. The disks
// of a device attached here are made to wait out the grace time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "control/event_sink.h"
#include "discovery/discovery.h"
#include "kernel/usb_import.h"
#include "kernel/vhci_disks.h"
#include "logger.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "remote/callback_ports.h"
#include "remote/disk_timeout_raiser.h"
#include "remote/link.h"
#include "remote/remote_manager.h"
#include "remote/remote_port_of.h"
#include "remote/remote_observer.h"
#include "remote/required_key.h"
#include "remote/server_reach.h"
#include "remote/unknown_callers.h"
#include "state/kept_session.h"
#include "state/session_keeper.h"
#include "peer/port_listener.h"
#include "state/daemon_state.h"

namespace lumaportd {

struct RemoteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class RemoteService : private LinkListener {
 public:
  // Sends an event to the front-end that asked.
  using Answer = std::function<void(const wire::Message& event)>;

  struct Parts {
    boost::asio::io_context& io;
    RemoteManager& ports;
    UsbImport& importer;
    const VhciDisks& disks;      // of the devices attached, whose timeouts cover the grace time
    std::chrono::seconds grace;  // how long a connection may stall before it is given up
    KnownServers& known;
    const HostKey& hostKey;  // proves this daemon to servers that remember it
    ListenerFactory& listeners;
    EventSink& sink;
    Logger& logger;
    std::function<void()> changed;  // saves the state
    SessionKeeper& keeper;          // keeps the sessions that can outlive the process
    // Whether this daemon asks servers for sessions it can resume on a new
    // connection when one is lost; such sessions always go through a relay.
    bool resume = false;
  };

  // What a server answered when asked for its shares: `host` is where it
  // was reached, `fingerprint` the key it showed; `error` says why there
  // are no shares.
  using SharesListed = std::function<void(const std::optional<std::string>& error,
                                          const std::string& host, const std::string& fingerprint,
                                          std::vector<PeerShare> shares)>;

  explicit RemoteService(Parts parts);
  ~RemoteService() override;

  // Tells `observer` what the user does from now on; it must outlive this.
  void setObserver(RemoteObserver* observer) { observer_ = observer; }
  // From the first port connected with reconnection on, watches `discovery`
  // for servers that announce themselves (a passive browse, until stop()): each
  // reconnecting port that a server's announcement names (see
  // announcesHost()) is dialled at once rather than at its next try, its
  // delay back to the first. Ports of plain USB/IP servers, and those whose
  // server dials in, are left to wait. `discovery` must outlive this.
  void watchForServers(Discovery& discovery) { discovery_ = &discovery; }

  // The port as it stands now (with the client that holds it, when a
  // server said so) and its state, for listings.
  std::vector<std::pair<brannic::Device, const char*>> ports() const;

  // Adds a port and tells every front-end. A port already known keeps what
  // this daemon learnt of it that `device` does not say (its name, and its
  // server's names for it when `device` is typed by host and TCP port). A
  // port typed by host and TCP port is then resolved by asking its server; a
  // callback port starts listening for servers that dial in. `answer` gets
  // the errors.
  void add(const brannic::Device& device, const Answer& answer);
  // Disconnects the port if needed, forgets it, and its server's key when it
  // was that server's last port, and tells every front-end. Throws
  // RemoteError when there is no such port.
  void remove(const brannic::Device& device);
  // Connects the port with the password `device` carries; a port offered by
  // a server that dialled in, or added by the rules, is kept (and saved)
  // from then on. Throws RemoteError
  // when it cannot even start; later failures go to every front-end.
  void connect(const brannic::Device& device, bool reconnect);
  // Throws RemoteError when the port is not connected nor trying to be.
  void disconnect(const brannic::Device& device);
  // Asks `host` ("host" or "host:port", default the explore port) for its
  // shares: one server_device per share, then server_enumerated, or an error.
  void explore(const std::string& host, const Answer& answer);

  // Asks `server` ("host" or "host:port", default the explore port) for its
  // shares, as explore() does, telling no one and pinning no key (a pinned
  // one must match).
  void listShares(const std::string& server, SharesListed done);
  // Connects, with reconnection and `password`, the port of `share` listed
  // by the server reached at `host`, adding it first when it is unknown. A
  // port added so, and the connection, are not saved. With `key`, each
  // connection goes no further than the key exchange with a server that
  // shows another key, and gives up. Returns the port, or nothing when it
  // is connected or being connected already. Throws RemoteError when it
  // cannot even start.
  std::optional<brannic::Device> connectByRule(const std::string& host, const PeerShare& share,
                                               const std::string& password,
                                               std::optional<RequiredKey> key);

  // Takes over the ports of a loaded state: ports gone are disconnected, and
  // the saved connections are made again.
  void apply(const std::vector<brannic::Device>& ports,
             const std::vector<SavedConnection>& connections);
  std::vector<SavedConnection> connections() const;
  // The ports to save: all but those that the rules added.
  std::vector<brannic::Device> savedPorts() const;
  // The ports that the rules added, which a loaded state does not hold.
  std::vector<brannic::Device> ruleAddedPorts() const;
  // Detaches everything, for a stop.
  void stop();
  // As stop(), but leaves the sessions that are kept to the next process.
  void handOver();
  // Takes the links' sessions that the previous process kept: the next
  // apply() takes them over before it makes the saved connections again.
  // One whose port is no longer known ends.
  void keepForTakeOver(std::vector<KeptSession> links);
  // Whether a link holds the virtual port `port`.
  bool holdsVirtualPort(int port) const;

 private:
  // The link of `device` that may be started now (an offered port is kept
  // from then on); throws RemoteError when there is none, or it cannot start.
  Link& startable(const brannic::Device& device);
  void start(Link& link, Link::Request request);
  Link* find(const brannic::Device& device);
  // `typed` as add() stores it: see add().
  brannic::Device merged(const brannic::Device& typed) const;
  // Shows a port that an unknown server offered, without keeping it.
  void rememberCaller(const brannic::Device& offered);
  // The link of the offered port `device`, now kept; nullptr when none was offered.
  Link* adoptCaller(const brannic::Device& device);
  Link& linkFor(const brannic::Device& stored);
  void takeOverKept();
  std::vector<brannic::Device> portsAdded(bool byRules) const;
  // The link of a port that the rules add.
  Link& addRulePort(const brannic::Device& listed);
  // `manual` turned out to be a USB/IP server: its devices replace it.
  void resolveUsbip(const brannic::Device& manual, const Answer& answer, const std::string& why,
                    const ServerReach::Found& found);
  // Starts watching for servers that announce themselves, unless it runs.
  void watchAnnouncements();
  // `server` announced itself: its reconnecting ports are dialled at once.
  void announced(const FoundServer& server);
  void resolveManual(const brannic::Device& manual, const Answer& answer);
  // A server dialled in to a callback port with `share`: a port kept here
  // takes the call, a stranger's is shown.
  void offered(const std::string& host, const PublicKey& key, const PeerShare& share,
               std::shared_ptr<PeerChannel> channel);

  // What the links report, told to every front-end.
  void shown(const Link& link) override;
  void failure(const Link& link, const std::string& why) override;
  void passwordWanted(const Link& link) override;
  void changed() override;

  Parts parts_;
  RemoteObserver* observer_ = nullptr;
  Discovery* discovery_ = nullptr;
  std::optional<Discovery::WatchId> announcements_;  // while watched
  ServerReach reach_;
  DiskTimeoutRaiser diskTimeouts_;
  std::map<std::string, std::shared_ptr<Link>> links_;  // by remoteKey()
  CallbackPorts callbacks_;
  UnknownCallers callers_;
  std::set<std::string> ruleAdded_;  // remoteKey() of the ports the rules added
  std::vector<KeptSession> kept_;    // until the first apply() takes them over
};

}  // namespace lumaportd
