/*
 * Plays scripted events against a Loan, with a faked kernel export and loopback socket pairs, then
 * checks the state it reaches, the reports it made and the export calls it caused. Each table row
 * is a list of steps that the fixture performs in order on the test's own thread, so timers fire
 * only while a step runs the io_context. A second fixture lends a device, hands the session over
 * and lets a second Loan take it up from what the keeper holds. Both loans there use one export
 * and one keeper, much as two successive processes share one kernel.
 */
#include "sharing/loan.h"

#include "fake_session_keeper.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_error.h"
#include "stream_sockets.h"

namespace lumaportd {
namespace {

using namespace std::chrono_literals;
using State = Loan::State;

constexpr auto kGrace = 2s;  // longer than the watch's 1 s, so each shows by its report
constexpr auto kLongestWait = 30s;

// The kernel's export, faked: keeps its own copy of the socket as the kernel
// does, and says "running" until told otherwise.
class FakeExport : public UsbExport {
 public:
  // Some rows finish with the loan still lent or paused, so no release() has closed the copy by
  // then.
  ~FakeExport() override { closeKernelSide(); }
  ExportedDevice bind(const std::string& busid) override {
    calls.push_back("bind " + busid);
    // The call is recorded before it fails, so a row with a failing bind still expects "bind 1-1"
    // in its list. start() does the same.
    if (failBind) throw KernelError("cannot bind " + busid);
    return ExportedDevice{1, 2, 3};
  }
  void start(const std::string& busid, int socket) override {
    calls.push_back("start " + busid);
    if (failStart) throw KernelError("cannot start " + busid);
    // dup() gives a second descriptor for the same connection, which stays open when the loan
    // closes its own. This end of the connection is gone only once closeKernelSide() has run as
    // well.
    kernelSide = ::dup(socket);
  }
  bool running(const std::string&) override { return carrying; }
  bool release(const std::string& busid, std::string&) override {
    calls.push_back("release " + busid);
    closeKernelSide();
    return true;
  }
  void closeKernelSide() {
    if (kernelSide >= 0) ::close(kernelSide);
    // Lets release() and the destructor both call this: closing the old number twice could close
    // an unrelated descriptor that had been given the same number since.
    kernelSide = -1;
  }

  std::vector<std::string> calls;
  bool failBind = false;
  bool failStart = false;
  bool carrying = true;
  int kernelSide = -1;
};

enum class Step {
  kBind,
  kBindFails,
  kLend,           // a plain session, the kernel carries the socket itself
  kLendResumable,  // through a resumable relay
  kLendFails,
  kKernelStops,
  kPause,
  kResume,  // a "resume" proven by its client, on a new connection
  kEnd,
  kWaitForReport,  // runs the io_context until the loan reports something new
  // The races: the expiry is already queued when the state changes.
  kWatchQueuedThenPause,
  kWatchQueuedThenEnd,
  kGraceQueuedThenResume,
};

// The reports and the export calls are compared whole and in order, so a second "ended" or a
// repeated release fails a row just as a missing one does.
struct Transition {
  const char* name;
  std::vector<Step> steps;
  State state;
  std::vector<std::string> reports;
  std::vector<std::string> exportCalls;
};

// GoogleTest prints a row through this when a test fails, so the message shows its name.
std::ostream& operator<<(std::ostream& out, const Transition& row) { return out << row.name; }

// The "2 s" is kGrace written out: change one and the other must follow.
const char* const kDidNotResume =
    "ended, was lent: its client did not resume the session within 2 s";

// Rows that end after a successful bind expect exactly one release, even when start() failed or
// end() came twice. In the rows where the kernel stops before a pause, a watch left running would
// report "the client has gone", so the expected reports also prove that it was stopped.
const Transition kTransitions[] = {
    {"HeldEndsWithoutLending", {Step::kBind, Step::kEnd}, State::kEnded,
     {"ended, was held: stop"}, {"bind 1-1", "release 1-1"}},
    {"ABindThatFailsEndsAndGivesNothingBack", {Step::kBindFails}, State::kEnded,
     {"ended, was held: cannot bind 1-1"}, {"bind 1-1"}},
    {"LendingArmsTheWatch", {Step::kBind, Step::kLend}, State::kLent, {"lent"},
     {"bind 1-1", "start 1-1"}},
    {"ALendThatFailsEnds", {Step::kBind, Step::kLendFails}, State::kEnded,
     {"ended, was held: cannot start 1-1"}, {"bind 1-1", "start 1-1", "release 1-1"}},
    {"TheWatchEndsALoanTheKernelStopped",
     {Step::kBind, Step::kLend, Step::kKernelStops, Step::kWaitForReport}, State::kEnded,
     {"lent", "ended, was lent: the client has gone"}, {"bind 1-1", "start 1-1", "release 1-1"}},
    {"APauseStopsTheWatchAndTheGraceEndsIt",
     {Step::kBind, Step::kLendResumable, Step::kKernelStops, Step::kPause, Step::kWaitForReport},
     State::kEnded, {"lent", kDidNotResume}, {"bind 1-1", "start 1-1", "release 1-1"}},
    {"AResumptionStopsTheGraceAndWatchesAgain",
     {Step::kBind, Step::kLendResumable, Step::kPause, Step::kResume, Step::kKernelStops,
      Step::kWaitForReport},
     State::kEnded, {"lent", "ended, was lent: the client has gone"},
     {"bind 1-1", "start 1-1", "release 1-1"}},
    {"AResumptionWhileLentKeepsItLent", {Step::kBind, Step::kLendResumable, Step::kResume},
     State::kLent, {"lent"}, {"bind 1-1", "start 1-1"}},
    {"AnEndDuringAPauseEndsOnce",
     {Step::kBind, Step::kLendResumable, Step::kPause, Step::kEnd, Step::kEnd}, State::kEnded,
     {"lent", "ended, was lent: stop"}, {"bind 1-1", "start 1-1", "release 1-1"}},
    {"AResumeAfterTheEndFindsNoSession",
     {Step::kBind, Step::kLendResumable, Step::kPause, Step::kEnd, Step::kResume}, State::kEnded,
     {"lent", "ended, was lent: stop"}, {"bind 1-1", "start 1-1", "release 1-1"}},
    {"AWatchQueuedBeforeThePauseIsDropped",
     {Step::kBind, Step::kLendResumable, Step::kKernelStops, Step::kWatchQueuedThenPause},
     State::kPaused, {"lent"}, {"bind 1-1", "start 1-1"}},
    {"AGraceQueuedBeforeTheResumptionIsDropped",
     {Step::kBind, Step::kLendResumable, Step::kPause, Step::kGraceQueuedThenResume},
     State::kLent, {"lent"}, {"bind 1-1", "start 1-1"}},
    {"AWatchQueuedBeforeTheEndIsDropped",
     {Step::kBind, Step::kLend, Step::kKernelStops, Step::kWatchQueuedThenEnd},
     State::kEnded, {"lent", "ended, was lent: stop"}, {"bind 1-1", "start 1-1", "release 1-1"}},
};

class LoanTest : public testing::TestWithParam<Transition> {
 protected:
  LoanTest()
      : logger([](int, const std::string&) {}),
        loan(Loan::create(
            {io, exporter, logger, kGrace, keeper, [this](Loan&) { reports.push_back("lent"); },
             [this](Loan&, const std::string& why, bool wasLent) {
               reports.push_back(std::string("ended, was ") + (wasLent ? "lent" : "held") +
                                 ": " + why);
             }},
            "1-1", "127.0.0.1", std::nullopt, 1)) {}

  void run(Step step) {
    switch (step) {
      case Step::kBind:
        loan->bind();
        return;
      case Step::kBindFails:
        exporter.failBind = true;
        // A failed bind shows twice, as an exception to the caller and as an "ended" report; a
        // failed lend below returns false instead of throwing.
        EXPECT_THROW(loan->bind(), KernelError);
        return;
      case Step::kLend:
        EXPECT_TRUE(loan->lend(network.releaseA(), DataKeys{}, DataPlan{}));
        return;
      case Step::kLendResumable: {
        DataPlan plan;
        plan.resumable = true;
        plan.resumeLimits.silence = 10min;  // the silent peer here never pauses it
        EXPECT_TRUE(loan->lend(network.releaseA(), DataKeys{}, plan));
        // Derived on the client's side from the loan's own offer, so that resume() can later prove
        // the session as a client would.
        secret = ResumeSecret::forClient(loan->offerResumption(SessionKeys{}), SessionKeys{});
        return;
      }
      case Step::kLendFails:
        exporter.failStart = true;
        EXPECT_FALSE(loan->lend(network.releaseA(), DataKeys{}, DataPlan{}));
        return;
      case Step::kKernelStops:
        exporter.carrying = false;
        return;
      case Step::kPause:
        loan->pause("test");
        return;
      case Step::kResume:
        return resume();
      case Step::kEnd:
        loan->end("stop");
        return;
      case Step::kWaitForReport:
        return waitForReport();
      case Step::kWatchQueuedThenPause:
        return queueExpiryThen(1s, [this] { loan->pause("test"); });
      case Step::kWatchQueuedThenEnd:
        return queueExpiryThen(1s, [this] { loan->end("stop"); });
      case Step::kGraceQueuedThenResume:
        return queueExpiryThen(kGrace, [this] { resume(); });
    }
  }

  void resume() {
    const std::string transcript = "the hellos of the new connection";
    // The proof is made over the same transcript that answer() is given. Rows reach this after
    // kLendResumable, which sets the secret; the empty values only keep a row without one from
    // dereferencing nothing.
    ResumeRequest asked{secret ? secret->id() : SessionId{},
                        secret ? secret->clientProof(transcript) : ResumeProof{}, 0};
    std::optional<ResumedReply> reply = loan->answer(asked, transcript);
    // The loan's state decides which outcome is right: an ended loan must give no reply, and a
    // lent or paused one must accept the proof before resume() hands it the new socket.
    if (loan->state() == State::kEnded) {
      EXPECT_FALSE(reply);
      return;
    }
    ASSERT_TRUE(reply);
    // releaseA() gives this end away, so a row can have one successful resumption.
    loan->resume(fresh.releaseA(), DataKeys{}, 0, "127.0.0.1");
  }

  void waitForReport() {
    const std::size_t before = reports.size();
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (reports.size() == before && std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 100 ms so that the deadline is still looked at when no handler is
      // ready. A handler that runs without reporting just leads to another turn.
      io.run_one_for(100ms);
    }
    ASSERT_GT(reports.size(), before);
  }

  // Lets the timer that runs out after `after` expire unseen, then makes
  // the io_context take it up into its queue of ready handlers behind
  // `change`, which runs first; then runs what is left.
  template <typename Change>
  void queueExpiryThen(std::chrono::seconds after, Change change) {
    // Empties the queue of ready handlers first, so that `change` is the next one to run.
    io.poll();
    // Nothing runs the io_context during the sleep, so the expiry goes unnoticed. The extra 200 ms
    // puts the wake-up clearly past it: 1.2 s for the watch, 2.2 s for the grace.
    std::this_thread::sleep_for(after + 200ms);
    boost::asio::post(io, change);
    io.run_one();  // the reactor collects the expiry; `change` runs
    // Cancelling an asio timer does not take back a handler that is already queued; it still runs,
    // and without an error. The loan itself has to recognise such an expiry as stale, which these
    // rows check.
    io.poll();     // the expiry, queued before the change, runs now
  }

  boost::asio::io_context io;
  FakeExport exporter;
  FakeSessionKeeper keeper;
  Logger logger;
  std::vector<std::string> reports;
  // Declared after the io_context, the exporter, the keeper and the reports it works with, so it
  // is built after them and destroyed before them.
  std::shared_ptr<Loan> loan;
  test::StreamPair network = test::tcpLoopbackPair();
  test::StreamPair fresh = test::tcpLoopbackPair();  // for a resumption, once
  std::optional<ResumeSecret> secret;
};

TEST_P(LoanTest, EventsLeadToTheirStateAndReports) {
  const Transition& row = GetParam();
  for (Step step : row.steps) run(step);
  // Runs what is ready without waiting, so a late duplicate report would surface here, while a
  // grace period that has just begun does not run out and a paused row stays paused.
  io.poll();
  EXPECT_EQ(loan->state(), row.state);
  EXPECT_EQ(reports, row.reports);
  EXPECT_EQ(exporter.calls, row.exportCalls);
}

INSTANTIATE_TEST_SUITE_P(Transitions, LoanTest, testing::ValuesIn(kTransitions),
                         [](const testing::TestParamInfo<Transition>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique.
                           return std::string(info.param.name);
                         });

// A loan whose daemon keeps its sessions: what it keeps, what a hand-over
// leaves, and the next process's loan that takes it over.
class LoanKeepingTest : public testing::TestWithParam<bool> {
 protected:
  std::shared_ptr<Loan> makeLoan() {
    return Loan::create(parts(), "1-1", "127.0.0.1", std::nullopt, 1);
  }
  // Called once for each loan, so the first one and its successor write to the same reports, and
  // the final list shows both in order.
  Loan::Parts parts() {
    return {io,
            exporter,
            logger,
            kGrace,
            keeper,
            [this](Loan& loan) { reports.push_back("lent to " + loan.client()); },
            [this](Loan&, const std::string& why, bool) { reports.push_back("ended: " + why); }};
  }
  // What the keeper holds, handed back as to a new process.
  std::vector<KeptSession> handedBack() {
    std::vector<StoredDescriptors> stored;
    for (const auto& [name, fds] : keeper.kept) {
      std::vector<int> copies;
      // Duplicates, because a new process gets descriptors of its own: closing one leaves the
      // keeper's open.
      for (int fd : fds) copies.push_back(::dup(fd));
      stored.push_back({name, copies});
    }
    return keptSessions(std::move(stored), SessionMemory::kFormat, logger);
  }

  boost::asio::io_context io;
  FakeExport exporter;
  FakeSessionKeeper keeper{true};
  Logger logger{[](int, const std::string&) {}};
  std::vector<std::string> reports;
  test::StreamPair network = test::tcpLoopbackPair();
  test::StreamPair fresh = test::tcpLoopbackPair();
};

TEST_P(LoanKeepingTest, AHandedOverSessionIsTakenOverByTheNextProcess) {
  const bool resumable = GetParam();
  std::shared_ptr<Loan> loan = makeLoan();
  loan->bind();
  DataPlan plan;
  plan.resumable = resumable;
  std::optional<ResumeSecret> secret;
  if (resumable) {
    secret = ResumeSecret::forClient(loan->offerResumption(SessionKeys{}), SessionKeys{});
  }
  ASSERT_TRUE(loan->lend(network.releaseA(), DataKeys{}, plan));
  ASSERT_EQ(keeper.kept.size(), 1u);
  // A resumable session keeps one descriptor more than one the kernel carries.
  EXPECT_EQ(keeper.kept.begin()->second.size(), resumable ? 2u : 1u);

  // Ends this Loan object but not the session: the keeper still holds its entry, and the export
  // calls show no release, so the device stays bound for the successor.
  loan->handOver();
  EXPECT_EQ(loan->state(), State::kEnded);
  EXPECT_EQ(keeper.kept.size(), 1u);
  EXPECT_EQ(exporter.calls, (std::vector<std::string>{"bind 1-1", "start 1-1"}));
  loan.reset();

  std::vector<KeptSession> kept = handedBack();
  ASSERT_EQ(kept.size(), 1u);
  std::shared_ptr<Loan> taken = Loan::takeOver(parts(), kept.front(), 2);
  // A session the kernel carries is lent again at once. A resumable one comes back paused and
  // needs its client on a new connection.
  EXPECT_EQ(taken->state(), resumable ? State::kPaused : State::kLent);
  EXPECT_EQ(taken->devname(), "1-1");
  // Taking over reports "lent" a second time, and the hand-over added no "ended" between the two.
  EXPECT_EQ(reports, (std::vector<std::string>{"lent to 127.0.0.1", "lent to 127.0.0.1"}));
  if (resumable) {
    // Its client proves the session as before, on a new connection.
    const std::string transcript = "the hellos of the new connection";
    // The secret dates from before the hand-over, so this passes only if what was kept is enough
    // for the new loan to check the client's proof.
    ASSERT_TRUE(taken->answer({secret->id(), secret->clientProof(transcript), 0}, transcript));
    taken->resume(fresh.releaseA(), DataKeys{}, 0, "127.0.0.1");
    EXPECT_EQ(taken->state(), State::kLent);
  }

  // Its end is the session's: the keeper lets go, the device goes back.
  taken->end("stop");
  EXPECT_TRUE(keeper.kept.empty());
  EXPECT_EQ(exporter.calls.back(), "release 1-1");
}

INSTANTIATE_TEST_SUITE_P(Sessions, LoanKeepingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Resumable" : "CarriedByTheKernel";
                         });

TEST(LoanTakeOverTest, ARecordThatDoesNotReadEndsTheKeptSession) {
  boost::asio::io_context io;
  FakeExport exporter;
  FakeSessionKeeper keeper;
  Logger logger{[](int, const std::string&) {}};
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(0);
  memory->setRecord("role=loan\ndevice=1-1\n");
  // Parsing stands outside EXPECT_THROW, so the text must be well formed; it is takeOver() that
  // has to refuse a record with just these two entries. The record is also read before `memory` is
  // moved away in the next statement.
  SessionRecord record = SessionRecord::parse(memory->record());
  KeptSession kept("session.loan.1", std::move(record), std::move(memory), -1);
  Loan::Parts parts{io, exporter, logger, kGrace, keeper, [](Loan&) {},
                    [](Loan&, const std::string&, bool) {}};
  EXPECT_THROW(Loan::takeOver(parts, kept, 1), SessionRecordError);
}

}  // namespace
}  // namespace lumaportd
