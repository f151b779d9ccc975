// The server side of the peer protocol: serves the connections made to a
// share's TCP port (or dialled out for a reverse share), lets a client in at
// once by a host key the share remembers, else checks its password through a
// PasswordGate (and remembers the key of a client that proved it), lends the
// device to one client at a time through the export seam, and gives it back
// when the session ends for whatever reason. A connection has the handshake
// deadline from its accept to the hand-over to the data path, however long
// its password check takes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "control/event_sink.h"
#include "datapath/data_session.h"
#include "devices/natural_order.h"
#include "kernel/usb_export.h"
#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/secret.h"
#include "sharing/password_gate.h"
#include "sharing/share_manager.h"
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
  // Ends every session and dial, for a stop.
  void stop();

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
  struct Session;
  struct Dialer;
  // What a holder was let in under; a share that since asks more of its
  // clients drops it.
  struct Access {
    std::string passwordHash;  // of the password it gave; "" when none was asked
    bool encrypted = false;
    bool usbip = false;  // a client of the other protocol
  };

  Access accessOf(const std::string& devname) const;
  // Why a holder let in with `access` no longer qualifies for the share as
  // `device` has it now; nothing when it still does.
  std::optional<std::string> lostAccess(const Access& access, const brannic::Device& device) const;

  void serve(const std::string& devname, std::shared_ptr<PeerChannel> channel, bool reverse);
  void onRequest(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                 const PeerMessage& request, bool reverse);
  void attach(const std::string& devname, std::shared_ptr<PeerChannel> channel,
              const PeerMessage& request, bool reverse);
  // What the client's attach asked of the data path.
  struct DataWishes {
    bool tls = false;        // its kernel has TLS
    bool resumable = false;  // it can resume the session after a cut
  };
  void checkPassword(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                     SecretText password, std::optional<PublicKey> clientKey, DataWishes wishes,
                     bool reverse);
  // Remembers `key` for the share of `devname`, held for its client, which
  // has just proven the password of hash `provenHash`.
  void rememberKey(const std::string& devname, const PublicKey& key,
                   const std::string& provenHash);
  void lend(const std::string& devname, std::shared_ptr<PeerChannel> channel, DataWishes wishes,
            bool reverse);
  // A client that lost its connection asks on a new one for its session.
  void resume(const std::string& devname, std::shared_ptr<PeerChannel> channel,
              const PeerMessage& request);
  // The session's connection was lost: it waits for its client to resume it
  // within the grace time.
  void paused(const std::string& devname, std::uint64_t id, const std::string& why);
  // Hands the session's traffic to the kernel over `socket`; false when it
  // failed and the device was given back.
  bool start(const std::string& devname, std::uint64_t id, int socket, const DataKeys& keys,
             const DataPlan& plan);
  void refuse(std::shared_ptr<PeerChannel> channel, const char* code, const std::string& text,
              const std::string& sharedWith = "");
  // Refuses `channel` when the user dropped its client from `devname` lately
  // and its user did not ask for this attach; whether it did.
  bool refuseIfDropped(const std::string& devname, const std::shared_ptr<PeerChannel>& channel,
                       bool askedByUser, bool reverse);
  // Refuses `channel` when its attach names another share than `devname`,
  // as after a redirect to the wrong port; whether it did.
  bool refuseIfOtherShare(const std::string& devname, const std::shared_ptr<PeerChannel>& channel,
                          const std::optional<ShareId>& named);
  // Refuses `channel` when the password it proved, of hash `provenHash`, is
  // no longer the share's: it was changed while the check was hashed.
  bool refuseIfChanged(const std::string& devname, const std::shared_ptr<PeerChannel>& channel,
                       const std::string& provenHash);
  // Refuses `channel` as busy when someone holds `devname`; whether it did.
  bool refuseIfHeld(const std::string& devname, const std::shared_ptr<PeerChannel>& channel);
  // Opens the session of `devname` for `client`, before the device is lent;
  // returns its number.
  std::uint64_t hold(const std::string& devname, const std::string& client,
                     const std::optional<PublicKey>& clientKey);
  // Ends the session of `devname` when it waits for its client to resume it
  // and that client, known by `clientKey`, attaches anew instead (it
  // restarted, say, and lost the session).
  void endIfPausedFor(const std::string& devname, const std::optional<PublicKey>& clientKey);
  // Ends the session of `devname`, gives the device back and tells everyone.
  // Takes its own copy of the name: callers may pass the session's map key.
  void release(std::string devname, const std::string& why);
  void watch(const std::string& devname);
  void dial(const std::string& devname);
  void redial(const std::string& devname, const std::string& why);

  Parts parts_;
  PasswordGate passwords_;
  std::map<std::string, std::unique_ptr<Session>, NaturalLess> sessions_;
  std::map<std::string, std::unique_ptr<Dialer>, NaturalLess> dialers_;
  struct Dropped {
    std::string client;
    std::chrono::steady_clock::time_point until;
  };
  std::map<std::string, Dropped, NaturalLess> dropped_;  // by share
  // Attaches by key that wait for their share's new password hash.
  std::multimap<std::string, std::function<void()>> awaitingHash_;
  std::uint64_t lastSessionId_ = 0;  // tells a session from the one before it
};

}  // namespace lumaportd
