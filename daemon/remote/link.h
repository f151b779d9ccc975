// One remote port's connection, its whole life: the attempts to reach its
// server (or to be called by it), the attach, the kernel import that
// carries it, the pause and resumption of a resumable session, the back-off
// between attempts and the teardown. Only a change of state arms or cancels
// a timer and tells the listener.
//
// The first attempt after start() and the attempts after a failure are
// distinct states: only their wire text differs.
//
//   state              wire text       timers armed
//   Idle               disconnected    none
//   Stopping           disconnecting   none (only while stop() runs)
//   Dialing            connecting      none
//   Attaching          connecting      none
//   AwaitingCall       connecting      none (the server dials in)
//   Carried            connected       watch
//   Paused             connected       watch, retry (each try to resume)
//   BackingOff         reconnecting    retry (the back-off)
//   Redialing          reconnecting    none
//   Reattaching        reconnecting    none
//   AwaitingCallAgain  reconnecting    none (the server dials in)
//   AwaitingPassword   reconnecting    none (the user is asked)
//
//   event                      from                      next state
//   start                      Idle, AwaitingPassword    Dialing; AwaitingCall (reverse);
//                                                        Attaching (reverse, a call waits)
//   server reached             Dialing                   Attaching
//                              Redialing                 Reattaching
//   server called              AwaitingCall              Attaching
//                              AwaitingCallAgain         Reattaching
//   attached and imported      Attaching, Reattaching    Carried
//                              (Dialing, Redialing for USB/IP)
//   connection cut (resumable) Carried                   Paused
//   resumed                    Paused                    Carried
//   key forgotten              Attaching, Reattaching    AwaitingPassword
//   failed, to be tried again  any but Idle              BackingOff; AwaitingCallAgain (reverse)
//   failed for good, or once   any but Idle              Idle
//   retry expires              BackingOff                Redialing
//   retry expires              Paused                    Paused (another try to resume)
//   watch expires              Carried, Paused           the same, or failed
//   server announced           BackingOff, Redialing,    Redialing at once, back-off reset
//                              Reattaching (a port dialled from here)
//   stop                       any                       Idle (nothing when Idle: safe twice)
//
// Every asynchronous handler runs through guard(): one queued for an older
// attempt is dropped. An attempt runs from a dial, or a call taken, to the
// teardown; a back-off expiry also needs BackingOff, a resume try Paused.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tandrel/device.h"
#include "datapath/data_session.h"
#include "kernel/usb_import.h"
#include "logger.h"
#include "peer/host_key.h"
#include "peer/peer_channel.h"
#include "peer/resume_secret.h"
#include "remote/attach_outcome.h"
#include "remote/disk_timeout_raiser.h"
#include "remote/required_key.h"
#include "remote/resume_exchange.h"
#include "remote/server_reach.h"
#include "state/kept_session.h"
#include "state/session_keeping.h"
#include "work/backoff.h"

namespace lumaportd {

class Link;

// Hears what a link reports, in the order it happens.
class LinkListener {
 public:
  virtual ~LinkListener() = default;
  // The wire text of `link` changed.
  virtual void shown(const Link& link) = 0;
  // A fault the front-ends are told of: the link gave up, or waits for a password.
  virtual void failure(const Link& link, const std::string& why) = 0;
  // The server forgot this daemon's key: the front-ends are asked for the password.
  virtual void passwordWanted(const Link& link) = 0;
  // Something worth saving changed.
  virtual void changed() = 0;
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  enum class State {
    kIdle,
    kStopping,
    kDialing,
    kAttaching,
    kAwaitingCall,
    kCarried,
    kPaused,
    kBackingOff,
    kRedialing,
    kReattaching,
    kAwaitingCallAgain,
    kAwaitingPassword,
  };

  // Who asked for a connection.
  enum class Origin {
    kUser,   // a server serves it even when its user dropped this client lately
    kSaved,  // made again from the saved state
    kRule,   // a connect rule: not saved
  };

  struct Request {
    Origin origin = Origin::kUser;
    bool reconnect = false;
    std::string password;
    bool byKey = false;              // the server remembers this daemon's key
    std::optional<RequiredKey> key;  // the key the server must show
  };

  struct Parts {
    boost::asio::io_context& io;
    UsbImport& importer;
    DiskTimeoutRaiser& diskTimeouts;
    ServerReach& reach;
    const HostKey& hostKey;
    std::chrono::seconds grace;
    bool resume;  // sessions are asked to be resumable
    Logger& logger;
    LinkListener& listener;
    SessionKeeper& keeper;  // keeps the sessions that can outlive the process
  };

  Link(Parts parts, brannic::Device device);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The port as stored, with the holder a server named.
  const brannic::Device& device() const { return device_; }
  brannic::Device& device() { return device_; }
  State state() const { return state_; }
  const char* wireText() const;
  bool reverse() const { return device_.reverse_host() == "*"; }
  // Whether the kernel holds the device.
  bool carried() const { return vhciPort_ >= 0; }

  // Whether a connection is wanted: any state but Idle.
  bool wanted() const { return state_ != State::kIdle; }
  bool reconnects() const { return request_.reconnect; }
  bool byRule() const { return request_.origin == Origin::kRule; }
  bool byKey() const { return request_.byKey; }
  const std::string& password() const { return request_.password; }

  // Starts a connection from Idle or AwaitingPassword (the one in hand is
  // taken down first).
  void start(Request request);
  // Takes the connection down and shows it so: disconnecting, then
  // disconnected. Nothing when Idle.
  void stop();
  // Takes the connection down without a word, for the daemon's stop.
  void detach();
  // For a restart of the daemon: a kept session is left as it runs, to the
  // next process; any other connection is detached.
  void handOver();
  // From Idle: goes on with the session the previous process of this
  // daemon kept as `kept`: Paused, trying to resume it at once (a resumable
  // relay), or Carried (the kernel carries it alone). Throws
  // SessionRecordError or std::system_error, and `kept` ends then.
  void takeOver(KeptSession& kept);
  // The virtual port that carries the device, or -1.
  int virtualPort() const { return vhciPort_; }
  // The server dialled in on `channel`: taken at once when awaited, else
  // kept until it is.
  void called(std::shared_ptr<PeerChannel> channel);
  // The server announced itself: a forward port that tries again dials at once.
  void announced();
  // Whether announced() would dial.
  bool waitsForAnnouncement() const;

 private:
  // The one guard of every asynchronous handler: `handler` runs only while
  // this link lives and is still in the attempt it was made in; `dropped`
  // runs in its place otherwise (to close what it was handed).
  template <typename Handler, typename Dropped>
  auto guard(Handler handler, Dropped dropped);
  template <typename Handler>
  auto guard(Handler handler) {
    return guard(std::move(handler), [](auto&&...) {});
  }

  // Enters `next`; the listener hears of it when its wire text is another.
  void enter(State next);
  // Dials in `dialing`: Dialing for the first attempt, Redialing after.
  void dial(State dialing);
  void attach(std::shared_ptr<PeerChannel> channel);
  void attached(std::shared_ptr<PeerChannel> channel, const AttachedDevice& device);
  void carry(int socket, const DataKeys& keys, const DataPlan& plan, const AttachedDevice& device);
  // The vhci port the device is attached on. Throws PortsInUse, KernelError.
  int attachOnFreePort(const AttachedDevice& device);
  void importUsbip();
  // The relay's reports, carried to the link on its io_context.
  ResumableRelay::Handlers relayHandlers();
  void keepSession();
  void armWatch();
  void watched();
  void paused(const std::string& why);
  void tryToResume();
  void answeredResume(std::shared_ptr<PeerChannel> channel, const ResumeOutcome& outcome);
  void retryResume(const std::string& why);
  void failed(const std::string& why, bool final);
  void awaitPassword(const std::string& why);
  // The one teardown: timers, channel, kernel port, data session.
  void takeDown();
  void forgetPassword();

  Parts parts_;
  brannic::Device device_;
  State state_ = State::kIdle;
  // Until it is carried, the user's own request: a server serves it even
  // when its user dropped this client lately.
  bool userAsks_ = false;
  std::uint64_t attempt_ = 0;  // handlers of older attempts are dropped
  Request request_;
  std::shared_ptr<PeerChannel> channel_;  // until the attach is carried
  std::shared_ptr<PeerChannel> parked_;   // a server that dialled in, waiting
  boost::asio::steady_timer retryTimer_;  // the back-off, or the next try to resume
  boost::asio::steady_timer watchTimer_;  // the kernel watch
  Backoff backoff_;
  int vhciPort_ = -1;
  std::unique_ptr<DataSession> data_;
  std::optional<ResumeSecret> resume_;  // the session can be resumed after a cut
  std::chrono::steady_clock::time_point pausedSince_;
  std::string pauseReason_;  // why the connection was lost, for a late give-up
  SessionKeeping keeping_;
};

}  // namespace lumaportd
