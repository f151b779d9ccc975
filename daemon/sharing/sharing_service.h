// The server side of the peer protocol: serves the connections made to a
// share's TCP port (or dialled out for a reverse share), lets a client in at
// once by a host key the share remembers, else checks its password through a
// PasswordGate (and remembers the key of a client that proved it), and lends
// the device to one client at a time: each client let in holds a Loan, which
// carries the session to its end (see loan.h). A connection has the handshake
// deadline from its accept to the hand-over to the data path, however long
// its password check takes.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/event_sink.h"
#include "devices/natural_order.h"
#include "kernel/usb_export.h"
#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/secret.h"
#include "sharing/attach_checks.h"
#include "sharing/dropped_client.h"
#include "sharing/lend_terms.h"
#include "sharing/loan.h"
#include "sharing/password_gate.h"
#include "sharing/reverse_dialer.h"
#include "sharing/share_manager.h"
#include "state/kept_session.h"
#include "state/session_keeper.h"
#include "work/worker_pool.h"

namespace lumaportd {

class SharingService : public ShareObserver {
 public:
  struct Parts {
    boost::asio::io_context& io;
    ShareManager& shares;
    UsbExport& exporter;
    std::chrono::seconds grace;  // how long a connection may stall before it is given up
    const HostKey& hostKey;
    WorkerPool& workers;
    EventSink& sink;
    Logger& logger;
    std::function<bool()> compressForRatio;  // the compression hint
    std::function<void()> changed;           // saves the state: a client's key was remembered
    SessionKeeper& keeper;  // keeps the sessions that can outlive the process
    // Whether a client may resume a session whose connection was lost, on
    // a new connection within the grace time; such sessions always go
    // through a relay.
    bool resume = false;
  };

  explicit SharingService(Parts parts);
  ~SharingService() override;

  void connected(const std::string& devname, boost::asio::ip::tcp::socket peer,
                 ConnectionGate::Ticket ticket) override;
  void installed(const brannic::Device& device) override;
  void ended(const std::string& devname) override;
  void passwordStored(const std::string& devname) override;

  // Drops the client of the share of `devname`, and for a while refuses it
  // when it comes back by itself rather than by its user's request. Throws
  // ShareError when the device is not shared or nobody holds it.
  void disconnectClient(const std::string& devname);
  // Whether a loan holds `devname`.
  bool lends(const std::string& devname) const { return loanOf(devname) != nullptr; }
  // Ends every session and dial, for a stop.
  void stop();
  // As stop(), but leaves the sessions that are kept to the next process.
  void handOver();
  // Takes over the sessions of devices lent by the previous process; one
  // whose device is no longer shared ends.
  void takeOver(std::vector<KeptSession> loans);

  // For a client of another protocol without password or encryption (USB/IP):
  // holds the share of `devname` for `client` and takes the device from its
  // driver. Returns the session's number for carry() or abandon(). Throws
  // ShareError when it is not shared or in use, KernelError.
  std::uint64_t claim(const std::string& devname, const std::string& client);
  // Lends the claimed device over `socket` (taken over) as a plain session;
  // closes it when that session has ended since.
  void carry(const std::string& devname, std::uint64_t id, int socket);
  // Gives back a claimed device whose client left before carry().
  void abandon(const std::string& devname, std::uint64_t id, const std::string& why);

 private:
  // A connection to a share: accepted on its port, or dialled out by a
  // reverse share to the host that waits for it.
  struct Connection {
    enum class Origin { kAccepted, kDialled };
    std::string devname;
    std::shared_ptr<PeerChannel> channel;
    Origin origin;
    bool dialled() const { return origin == Origin::kDialled; }
  };
  // All this service keeps of one share.
  struct Record {
    std::shared_ptr<Loan> loan;             // whoever holds the device
    std::shared_ptr<ReverseDialer> dialer;  // for a reverse share
    DroppedClient dropped;  // whom the user dropped lately
    // Attaches by key that wait for the share's new password hash.
    std::vector<std::function<void()>> awaitingHash;
  };

  // The loan of `devname`, or nullptr when nobody holds it.
  Loan* loanOf(const std::string& devname) const;
  void serve(Connection connection);
  void onRequest(const Connection& connection, const PeerMessage& request);
  void attach(const Connection& connection, const PeerMessage& request);
  void checkPassword(const Connection& connection, SecretText password,
                     std::optional<PublicKey> clientKey, DataWishes wishes);
  // Remembers `key` for the share of `devname`, held for its client, which
  // has just proven the password of hash `provenHash`.
  void rememberKey(const std::string& devname, const PublicKey& key,
                   const std::string& provenHash);
  void lend(const Connection& connection, DataWishes wishes);
  // A client that lost its connection asks on a new one for its session.
  void resume(const std::string& devname, std::shared_ptr<PeerChannel> channel,
              const PeerMessage& request);
  void refuse(std::shared_ptr<PeerChannel> channel, const char* code, const std::string& text,
              const std::string& sharedWith = "");
  // Refuses the connection when the user dropped its client from the share
  // lately and its user did not ask for this attach; whether it did.
  bool refuseIfDropped(const Connection& connection, bool askedByUser);
  // Refuses `channel` as busy when someone holds `devname`; whether it did.
  bool refuseIfHeld(const std::string& devname, const std::shared_ptr<PeerChannel>& channel);
  Loan::Parts loanParts();
  // Opens the loan of `devname` for `client`, before the device is lent.
  Loan& hold(const std::string& devname, const std::string& client,
             const std::optional<PublicKey>& clientKey);
  // A loan is over: the share forgets its holder and a reverse share dials
  // again.
  void loanEnded(Loan& loan, const std::string& why, bool wasLent);
  // Ends the loan of `devname` when it waits for its client to resume it
  // and that client, known by `clientKey`, attaches anew instead (it
  // restarted, say, and lost the session).
  void endIfPausedFor(const std::string& devname, const std::optional<PublicKey>& clientKey);
  // Dials out for the reverse share of `devname` unless someone holds it.
  void dial(const std::string& devname);
  void redial(const std::string& devname, const std::string& why);

  Parts parts_;
  PasswordGate passwords_;
  AttachChecks checks_;
  using Records = std::map<std::string, Record, NaturalLess>;
  // Drops the record of a share, dialler and all, and ends its loan.
  void forget(Records::iterator record, const std::string& why);

  Records records_;  // by share
  std::uint64_t lastLoanId_ = 0;
};

}  // namespace lumaportd
