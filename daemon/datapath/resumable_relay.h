// A relay whose network connection may die and be replaced. It carries one
// device's traffic between the kernel's end of a USB/IP connection and the
// network like Relay, on a thread of its own, and in addition keeps every
// byte it sent until the peer acknowledges it. When the connection fails or
// falls silent the relay pauses: the kernel side stays open, and the owner
// later hands it a new connection (after the peers' resume exchange), over
// which each side replays what the other has not received. The kernel sees
// one continuous stream in both directions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "datapath/control_frame_listener.h"
#include "datapath/frame_decoder.h"
#include "datapath/network_output.h"
#include "datapath/read_buffer.h"
#include "datapath/relay_options.h"
#include "datapath/replay_buffer.h"
#include "datapath/write_queue.h"

namespace lumaportd {

struct ResumeLimits {
  // Stream bytes sent and not yet acknowledged, at most; while that many are
  // held, nothing more is read from the kernel side. The receiving side keeps
  // room for as many decoded bytes, so both peers must use the same value.
  size_t replayCapacity = 8 << 20;
  // A connection on which no frame arrives for this long is given up.
  std::chrono::milliseconds silence{5000};
};

class ResumableRelay : private ControlFrameListener {
 public:
  // Called on the relay's own thread; the owner posts them to its loop.
  struct Handlers {
    // The network connection failed or fell silent, for the reason given;
    // the relay waits for detach() and resume(). Once per connection.
    std::function<void(const std::string& why)> paused;
    // The session is over (the kernel side closed, the peer ended it, or
    // end()); both sockets are shut down. Once.
    std::function<void(const std::string& why)> ended;
  };

  // How many bytes a resume() sends again, for the log.
  struct Replayed {
    std::uint64_t bytes;
  };

  // Acks go out at least this often while connected; they are the heartbeat.
  static constexpr std::chrono::milliseconds kAckInterval{1000};
  // How long an ending relay goes on sending what is due before it gives up.
  static constexpr std::chrono::milliseconds kEndingBound{2000};

  // Takes `kernelSide` (a stream socket carrying plain USB/IP, whose other
  // end the kernel has) and `networkSide` (the peer's connected socket after
  // the handshake) and owns both. Throws std::system_error when it cannot
  // start (and closes both sockets then).
  ResumableRelay(int kernelSide, int networkSide, const RelayOptions& options, Handlers handlers,
                 ResumeLimits limits = {});
  // Takes over the session that an earlier process left: `kernelSide` as
  // above and the `memory` its relay kept. Starts paused, as after a lost
  // connection, with what the kernel side took of the peer's bytes as the
  // count received. Throws std::system_error (and closes `kernelSide`).
  ResumableRelay(int kernelSide, std::unique_ptr<SessionMemory> memory, Handlers handlers,
                 ResumeLimits limits = {});
  // Closes everything without telling the peer (after the grace time, the
  // session is given up) and reports nothing more; after end(), first waits
  // for the end frame to go out, kEndingBound at most.
  ~ResumableRelay();
  ResumableRelay(const ResumableRelay&) = delete;
  ResumableRelay& operator=(const ResumableRelay&) = delete;

  // Lets go of the current network connection (closing it), connected or
  // paused, and returns the stream bytes received from the peer, which stay
  // frozen until resume(). Returns once the relay's thread no longer uses
  // the socket; safe from any thread. The relay is paused afterwards, without
  // reporting it.
  std::uint64_t detach();
  // Goes on over the connected socket `network` with `fresh` keys (frame
  // numbers from 0), sending the stream again from `peerReceived`, the bytes
  // the peer says it has. Throws RelayError, and closes `network`, when
  // `peerReceived` is before what the peer already acknowledged or after what
  // was sent, or the session has ended. Safe from any thread.
  Replayed resume(int network, const RelayOptions& fresh, std::uint64_t peerReceived);
  // Ends the session on purpose, with the reason "stopped": the peer gets an
  // end frame if the connection is up. Returns at once; safe from any thread.
  void end();

  // What outlives the process: the kernel's side of the relay and its memory.
  int kernelSide() const { return kernel_; }
  SessionMemory& memory() { return replay_.memory(); }

 private:
  // An owner's call, carried out on the relay's thread (or on the caller's
  // once the thread has finished).
  struct Request {
    enum Kind { kNone, kDetach, kResume } kind = kNone;
    int network = -1;
    const RelayOptions* options = nullptr;
    std::uint64_t peerReceived = 0;
    std::uint64_t result = 0;
    std::string refusal;
  };
  // Why and how the session is ending.
  struct Ending {
    std::string why;
    bool sendEnd;           // an end frame still goes to the peer
    bool deliverToKernel;   // what was decoded still goes to the kernel side
    std::chrono::steady_clock::time_point deadline;
    bool endQueued = false;
  };
  using Clock = std::chrono::steady_clock;

  void ackReceived(std::uint64_t received) override;
  void endReceived() override;

  // Hands `request` to the relay's thread and waits until it is carried out.
  Request call(const Request& request);
  void wake();
  // Carries out a pending request; the caller holds mutex_.
  void serve();
  // Why the session cannot go on over `network`; empty when it does.
  std::string resumeOver(int network, const RelayOptions& options, std::uint64_t peerReceived);
  void connect(int network, const RelayOptions& options);
  // What both public constructors share; the thread is not started yet.
  ResumableRelay(int kernelSide, int networkSide, std::unique_ptr<SessionMemory> memory,
                 Handlers handlers, ResumeLimits limits);
  // Opens the eventfd, readies the kernel side and starts the thread; closes
  // everything and throws when it cannot.
  void launch(const RelayOptions* options);
  void letGoOfNetwork();

  void run();
  // Does all it can without waiting; false once the session is over.
  bool step();
  // After the connection failed: whether the peer had ended the session
  // before, with an end frame still to be read (its close can beat this
  // side's last write).
  bool peerEndedMeanwhile();
  void pause(const std::string& why);
  void beginEnding(const std::string& why, bool deliverToKernel);
  bool endingDone() const;
  void finish(const std::string& why);

  // Each does what it can without waiting and says whether it got anywhere;
  // throws RelayError with the reason when its socket fails.
  bool readKernel();
  bool writeKernel();
  bool frameStream();
  bool sendAck();
  bool writeNetwork();
  bool readNetwork();
  bool decodeNetwork();

  // Gives back the memory of the buffers' empty parts, once an ack interval
  // at most: on every pass it would cost a page fault for each page that
  // the next burst writes.
  void trimBuffers(Clock::time_point now);

  // Waits for the sockets, a wake-up or the next deadline.
  void wait();
  Clock::time_point nextDeadline() const;

  const ResumeLimits limits_;
  Handlers handlers_;
  int kernel_;
  int network_;
  int wake_ = -1;

  ReplayBuffer replay_;
  std::uint64_t framed_ = 0;  // stream bytes made into frames on this connection
  std::uint64_t sent_ = 0;    // stream bytes made into frames on any connection
  std::unique_ptr<NetworkOutput> output_;
  ReadBuffer fromNetwork_;
  std::unique_ptr<FrameDecoder> decoder_;
  WriteQueue toKernel_;
  std::uint64_t received_ = 0;
  std::uint64_t lastAck_ = 0;  // the count the last ack carried: bytes delivered

  bool connected_ = false;  // the network socket is in use
  bool kernelReadable_ = true;
  bool kernelBlocked_ = false;
  bool kernelClosed_ = false;
  bool networkReadable_ = true;
  bool networkBlocked_ = false;
  bool peerEnded_ = false;
  bool ackDue_ = true;
  Clock::time_point lastHeard_;
  Clock::time_point lastAckSent_;
  Clock::time_point lastTrim_;
  std::uint64_t appendedAtTrim_ = 0;  // the counts at the last trim, to tell an idle relay
  std::uint64_t receivedAtTrim_ = 0;
  std::unique_ptr<Ending> ending_;

  std::mutex mutex_;
  std::condition_variable served_;
  Request request_;
  bool endRequested_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace lumaportd
