// The server side of the peer protocol: serves the connections made to a
// share's TCP port (or dialled out for a reverse share), lets a client in at
// once by a host key the share remembers, else checks the password on a
// worker with a growing penalty per address (and remembers the key of a
// client that proved it), lends the device to one client at a time through
// the export seam, and gives it back when the session ends for whatever
// reason.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <string>

#include "control/event_sink.h"
#include "datapath/data_session.h"
#include "devices/natural_order.h"
#include "kernel/usb_export.h"
#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/penalty_box.h"
#include "sharing/share_manager.h"
#include "work/worker_pool.h"

namespace lumaportd {

class SharingService : public ShareObserver {
 public:
  struct Parts {
    boost::asio::io_context& io;
    ShareManager& shares;
    UsbExport& exporter;
    const HostKey& hostKey;
    WorkerPool& workers;
    EventSink& sink;
    Logger& logger;
    std::function<bool()> compressForRatio;  // the compression hint
    std::function<void()> changed;           // saves the state: a client's key was remembered
  };

  explicit SharingService(Parts parts);
  ~SharingService() override;

  void connected(const std::string& devname, boost::asio::ip::tcp::socket peer) override;
  void installed(const brannic::Device& device) override;
  void ended(const std::string& devname) override;

  // Drops the client of the share of `devname`. Throws ShareError when the
  // device is not shared or nobody holds it.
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

  void serve(const std::string& devname, std::shared_ptr<PeerChannel> channel, bool reverse);
  void onRequest(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                 const PeerMessage& request, bool reverse);
  void attach(const std::string& devname, std::shared_ptr<PeerChannel> channel,
              const PeerMessage& request, bool reverse);
  void checkPassword(const std::string& devname, std::shared_ptr<PeerChannel> channel,
                     std::string password, bool reverse);
  // Remembers `key` for the share of `devname`, held for its client, which
  // has just proven the password of hash `provenHash`.
  void rememberKey(const std::string& devname, const PublicKey& key,
                   const std::string& provenHash);
  void lend(const std::string& devname, std::shared_ptr<PeerChannel> channel, bool clientTls,
            bool reverse);
  // Hands the session's traffic to the kernel over `socket`; false when it
  // failed and the device was given back.
  bool start(const std::string& devname, std::uint64_t id, int socket, const DataKeys& keys,
             const DataPlan& plan);
  void refuse(std::shared_ptr<PeerChannel> channel, const char* code, const std::string& text,
              const std::string& sharedWith = "");
  // Refuses `channel` as busy when someone holds `devname`; whether it did.
  bool refuseIfHeld(const std::string& devname, const std::shared_ptr<PeerChannel>& channel);
  // Opens the session of `devname` for `client`, before the device is lent;
  // returns its number.
  std::uint64_t hold(const std::string& devname, const std::string& client);
  // Ends the session of `devname`, gives the device back and tells everyone.
  // Takes its own copy of the name: callers may pass the session's map key.
  void release(std::string devname, const std::string& why);
  void watch(const std::string& devname);
  void dial(const std::string& devname);
  void redial(const std::string& devname, const std::string& why);

  Parts parts_;
  PenaltyBox penalties_;
  std::map<std::string, std::unique_ptr<Session>, NaturalLess> sessions_;
  std::map<std::string, std::unique_ptr<Dialer>, NaturalLess> dialers_;
  std::map<std::string, std::size_t> handshakes_;  // unfinished, per share
  std::uint64_t lastSessionId_ = 0;  // tells a session from the one before it
};

}  // namespace lumaportd
