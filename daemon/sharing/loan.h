// One client's loan of one shared device, from the attach that holds the
// share to the end of its session. The state is explicit, and only a change
// of state arms or cancels a timer or reports anything; every way a session
// ends goes through end(), which gives the device back, tells the share
// through `ended` and is safe to call twice. A timer's expiry that was queued
// before the state changed is dropped (each wait holds a weak reference and
// the generation of the state that armed it).
//
//   state   timers        event                             -> next state
//   Held    -             lend(): the kernel took the socket -> Lent   (arms watch, reports lent)
//                         bind() or lend() failed, end()     -> Ended
//   Lent    watch (1 s)   watch: the kernel still runs       -> Lent   (arms watch again)
//                         watch: the kernel stopped          -> Ended  "the client has gone"
//                         pause(): the connection was lost   -> Paused (cancels watch, arms grace)
//                         resume() on a new connection       -> Lent   (arms watch)
//                         the relay ended, end()             -> Ended
//   Paused  grace         resume() on a new connection       -> Lent   (cancels grace, arms watch)
//                         grace expired                      -> Ended  "its client did not ..."
//                         the relay ended, end()             -> Ended
//   Ended   -             anything                           -> Ended  (nothing happens)
//
// A loan that lends a session able to outlive the daemon's process keeps it
// (see SessionKeeping) from the lend to the end. A loan taken over from the
// previous process starts Paused (a resumable relay, whose client resumes it
// as after a lost connection) or Lent (the kernel carries the session alone);
// handOver() leaves a kept session to the next process instead of ending it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "datapath/data_session.h"
#include "kernel/usb_export.h"
#include "logger.h"
#include "peer/data_keys.h"
#include "peer/host_key.h"
#include "peer/peer_messages.h"
#include "peer/resume_secret.h"
#include "sharing/loan_access.h"
#include "state/kept_session.h"
#include "state/session_keeping.h"

namespace lumaportd {

class Loan : public std::enable_shared_from_this<Loan> {
 public:
  enum class State { kHeld, kLent, kPaused, kEnded };

  struct Parts {
    boost::asio::io_context& io;
    UsbExport& exporter;
    Logger& logger;
    std::chrono::seconds grace;  // how long a paused session waits for its client
    SessionKeeper& keeper;
    // The device went to the client: the share names its holder.
    std::function<void(Loan&)> lent;
    // The loan is over and the device given back; `wasLent` when it had
    // reached the client.
    std::function<void(Loan&, const std::string& why, bool wasLent)> ended;
  };

  static std::shared_ptr<Loan> create(Parts parts, std::string devname, std::string client,
                                      std::optional<PublicKey> clientKey, std::uint64_t id);
  // Takes over the session that the previous process of this daemon kept
  // as `kept`, under the number `id`. Throws SessionRecordError, or
  // std::system_error, and `kept` ends then.
  static std::shared_ptr<Loan> takeOver(Parts parts, KeptSession& kept, std::uint64_t id);
  ~Loan();
  Loan(const Loan&) = delete;
  Loan& operator=(const Loan&) = delete;

  State state() const { return state_; }
  std::uint64_t id() const { return id_; }  // tells a loan from the one before it
  const std::string& devname() const { return devname_; }
  const std::string& client() const { return client_; }
  const std::optional<PublicKey>& clientKey() const { return clientKey_; }
  LoanAccess access;
  bool keyAllowed = false;  // the share remembers the client's key: "attached" says so
  // Makes the session resumable by its client, under the returned id.
  const SessionId& offerResumption(const SessionKeys& keys);
  // When `asked` proves, on a connection of `transcript`, to be this loan's
  // client asking for its session: detaches the relay for resume() and
  // returns the answer.
  std::optional<ResumedReply> answer(const ResumeRequest& asked, std::string_view transcript);

  // Takes the device from its driver for the client. Throws KernelError,
  // and the loan has ended then.
  ExportedDevice bind();
  // Held: hands the session's traffic over `socket` to the kernel; false
  // when that failed and the loan ended.
  bool lend(int socket, const DataKeys& keys, const DataPlan& plan);
  // Lent: the connection was lost; the loan waits for its client.
  void pause(const std::string& why);
  // Lent or Paused, after answer(): carries the session on over `socket`
  // from `peer`. Ends the loan when the relay cannot.
  void resume(int socket, const DataKeys& keys, std::uint64_t peerReceived,
              const std::string& peer);
  void end(const std::string& why);
  // For a restart of the daemon: a kept session is left as it runs, to the
  // next process, and the loan ends without a word; any other ends.
  void handOver();

 private:
  Loan(Parts parts, std::string devname, std::string client, std::optional<PublicKey> clientKey,
       std::uint64_t id);
  // Enters `next`: the only place that arms or cancels the timers.
  void enter(State next);
  void armWatch();
  void onWatch();
  void onGrace();
  // The relay's reports, carried to the loan on its io_context.
  ResumableRelay::Handlers relayHandlers();
  void keepSession();
  // A handler run on the io_context only while this loan lives and is still
  // in the state that made it.
  template <typename Step>
  auto guarded(Step step);

  Parts parts_;
  std::string devname_;
  std::string client_;
  std::optional<PublicKey> clientKey_;
  std::uint64_t id_;
  State state_ = State::kHeld;
  std::uint64_t generation_ = 0;  // counts changes of state
  bool bound_ = false;            // the device was taken from its driver
  std::unique_ptr<DataSession> data_;
  boost::asio::steady_timer watch_;  // looks at the kernel's side while lent
  boost::asio::steady_timer grace_;  // ends a paused loan not resumed in time
  std::chrono::steady_clock::time_point pausedSince_;
  std::optional<ResumeSecret> resumeSecret_;
  SessionKeeping keeping_;
};

}  // namespace lumaportd
