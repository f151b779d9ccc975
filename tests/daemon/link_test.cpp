// The transitions of one remote port's link, on a loop the test runs itself:
// a server that lends the device, dialled or dialling in (and can cut its
// connection, forget this daemon's key or its session), one that takes the
// connection and drops it at once (so every attempt fails and is counted),
// and one that takes it and never says a word (so a dial is still in
// flight); the kernel is a fake whose ports the test can free.
#include "remote/link.h"

#include "fake_session_keeper.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_usb_import.h"
#include "kernel/vhci_disks.h"
#include "lending_server.h"
#include "peer/host_key.h"
#include "peer/known_servers.h"
#include "peer/peer_channel.h"
#include "port_holder.h"
#include "remote/disk_timeout_raiser.h"
#include "remote/server_reach.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using State = Link::State;

// Writes down what the link reports, as the front-ends would see it.
class HeardLink : public LinkListener {
 public:
  void shown(const Link& link) override { heard.push_back(link.wireText()); }
  void failure(const Link&, const std::string&) override { heard.push_back("error"); }
  void passwordWanted(const Link&) override { heard.push_back("password"); }
  void changed() override {}

  std::vector<std::string> heard;
};

class LinkTest : public testing::Test {
 protected:
  // Takes every connection and closes it at once.
  void serveDropping() {
    dropping.open(tcp::v4());
    dropping.bind({asio::ip::make_address("127.0.0.1"), 0});
    dropping.listen();
    acceptAndDrop();
  }

  void acceptAndDrop() {
    dropping.async_accept([this](const boost::system::error_code& error, tcp::socket peer) {
      if (error) return;
      ++dials;
      peer.close();
      acceptAndDrop();
    });
  }

  std::shared_ptr<Link> linkTo(unsigned short port, const std::string& reverseHost = "",
                               bool resume = false) {
    brannic::Device device("127.0.0.1", reverseHost, port, "usb1", "1.2");
    return std::make_shared<Link>(Link::Parts{io, kernel, diskTimeouts, reach, clientKey,
                                              std::chrono::seconds(60), resume, logger, listener,
                                              keeper},
                                  device);
  }

  static Link::Request request(bool reconnect) {
    Link::Request asked;
    asked.reconnect = reconnect;
    asked.password = "secret";
    return asked;
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(10ms);
    }
    return done();
  }

  void runFor(std::chrono::milliseconds span) {
    io.restart();
    io.run_for(span);
  }

  asio::io_context io;
  test::TempDir dir;
  Logger logger{[](int, const std::string&) {}};
  const std::string kernelDir = dir.file("kernel");
  fake_kernel::FakeUsbImport kernel{kernelDir};
  VhciDisks noDisks{dir.path()};
  DiskTimeoutRaiser diskTimeouts{noDisks, std::chrono::seconds(60), logger};
  KnownServers known{dir.file("known_servers")};
  ServerReach reach{io, known, logger};
  HostKey clientKey{HostKey::Seed()};
  HeardLink listener;
  FakeSessionKeeper keeper;
  tcp::acceptor dropping{io};
  int dials = 0;
};

// An attempt that fails: what the link becomes, and whether it tries again.
struct FailedAttempt {
  const char* name;
  bool reconnect;
  State next;
  std::vector<std::string> heard;
  bool password;  // still kept
};

class FailedAttemptTest : public LinkTest, public testing::WithParamInterface<FailedAttempt> {};

TEST_P(FailedAttemptTest, LeadsToItsNextState) {
  const FailedAttempt& expected = GetParam();
  serveDropping();
  auto link = linkTo(dropping.local_endpoint().port());
  link->start(request(expected.reconnect));
  EXPECT_EQ(link->state(), State::kDialing);
  ASSERT_TRUE(runUntil([&] { return link->state() != State::kDialing; }));
  EXPECT_EQ(link->state(), expected.next);
  EXPECT_EQ(listener.heard, expected.heard);
  EXPECT_EQ(link->wanted(), expected.next != State::kIdle);
  EXPECT_EQ(link->password().empty(), !expected.password);
  EXPECT_EQ(dials, 1);
  if (!expected.reconnect) return;
  // The back-off expires: one more dial, shown as it was.
  ASSERT_TRUE(runUntil([&] { return dials == 2 && link->state() == State::kBackingOff; }));
  EXPECT_EQ(listener.heard, expected.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedAttemptTest,
    testing::Values(
        FailedAttempt{"once", false, State::kIdle, {"connecting", "error", "disconnected"}, false},
        FailedAttempt{"again", true, State::kBackingOff, {"connecting", "reconnecting"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, ALinkGoneBeforeItsAnswerIsNotCalled) {
  serveDropping();
  auto link = linkTo(dropping.local_endpoint().port());
  link->start(request(false));
  link.reset();
  ASSERT_TRUE(runUntil([&] { return dials == 1; }));
  runFor(300ms);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"connecting"}));
}

// What happens to a link, step by step.
enum class Event {
  kStart,            // the user connects, with the password
  kStartByKey,       // the user connects a port whose server remembered this daemon's key
  kKeyForgotten,     // the server forgets this daemon's key
  kAttemptRefused,   // the server refuses the attach
  kDialInFlight,     // a moment passes: the server has not answered yet
  kAttemptFails,     // the server drops the connection
  kServerLends,      // the server is reached and lends the device
  kServerCalls,      // the server dials in (the link is handed the channel) and lends it
  kCut,              // the connection that carries the device is cut; the server
                     // is not ready to resume it yet
  kResumeRefused,    // the server turns down two tries to resume
  kResumeAnswered,   // the server resumes the session at the next try
  kSessionForgotten, // the server knows the session no more at the next try
  kKernelStops,      // the kernel frees the port: the watch finds it
  kRetryExpires,     // the back-off is over: the next attempt is carried
  kDue,              // the timers come due while the loop does not run
  kStop,             // the user disconnects
};

// The state a step leads to, what the listener hears on the way, and
// whether the server's announcement would dial then.
struct Step {
  Event event;
  State next;
  std::vector<std::string> heard;
  bool announcedDials = false;
};

enum class Server {
  kLending,
  kDropping,
  kSilent,
  kCalling,  // the lending server, dialling in: a reverse port
};

struct Transitions {
  const char* name;
  Server server;
  bool resume;  // the session is resumable
  bool reconnect;
  std::vector<Step> steps;
};

void PrintTo(const Transitions& transitions, std::ostream* out) { *out << transitions.name; }

class TransitionTest : public LinkTest, public testing::WithParamInterface<Transitions> {
 protected:
  // Makes `event` happen; then runs the loop until the link is in its next
  // state and has reported what it should (`reached`), so that a step that
  // changes nothing does not run it at all.
  void happen(Link& link, Event event, const std::function<bool()>& reached) {
    const int tries = lending.resumeTries();
    switch (event) {
      case Event::kStart:
        link.start(request(GetParam().reconnect));
        return;
      case Event::kStartByKey: {
        Link::Request byKey = request(GetParam().reconnect);
        byKey.password.clear();
        byKey.byKey = true;
        link.start(byKey);
        return;
      }
      case Event::kKeyForgotten:
        lending.wantPasswords();
        return;
      case Event::kDialInFlight:
        return runFor(200ms);  // connected; the key exchange waits for the server
      case Event::kCut:
        lending.answerResumes(test::LendingServer::Resumes::kRefused);
        lending.cut();
        break;
      case Event::kResumeRefused:
        ASSERT_TRUE(runUntil([&] { return lending.resumeTries() >= tries + 2; }));
        break;
      case Event::kResumeAnswered:
        lending.answerResumes(test::LendingServer::Resumes::kAnswered);
        ASSERT_TRUE(runUntil([&] { return lending.resumeTries() > tries; }));
        break;
      case Event::kSessionForgotten:
        lending.answerResumes(test::LendingServer::Resumes::kForgotten);
        break;
      case Event::kKernelStops:
        kernelStops();
        break;
      case Event::kServerCalls:
        callFromTheServer(link);
        break;
      case Event::kDue:
        // The watch interval is as long as the first back-off.
        std::this_thread::sleep_for(Backoff::kFirst + 300ms);
        return;
      case Event::kStop:
        link.stop();
        // Whatever was due or in flight has its turn, and is dropped.
        return runFor(Backoff::kFirst + 500ms);
      case Event::kAttemptFails:
      case Event::kAttemptRefused:
      case Event::kServerLends:
      case Event::kRetryExpires:
        break;
    }
    ASSERT_TRUE(runUntil(reached));
  }

  // The kernel frees every port it holds, as when it lost the connection.
  void kernelStops() {
    for (const auto& port : std::filesystem::directory_iterator(kernelDir + "/attached")) {
      std::filesystem::remove(port.path());
    }
  }

  // A connection between the lending server and this side, with the key
  // exchange done, handed to `link` as its server's call.
  void callFromTheServer(Link& link) {
    auto channel = PeerChannel::create(tcp::socket(io), "127.0.0.1");
    channel->socket().connect({asio::ip::make_address("127.0.0.1"), lending.port()});
    bool handedOver = false;
    channel->handshakeAsClient([&link, &handedOver, channel](const auto& error, const PublicKey&) {
      ASSERT_FALSE(error);
      link.called(channel);
      handedOver = true;
    });
    ASSERT_TRUE(runUntil([&] { return handedOver; }));
  }

  unsigned short portOf(Server server) {
    switch (server) {
      case Server::kLending:
      case Server::kCalling:
        return lending.port();
      case Server::kDropping:
        serveDropping();
        return dropping.local_endpoint().port();
      case Server::kSilent:
        break;
    }
    return silent.port();
  }

  test::LendingServer lending{io};
  test::PortHolder silent{true};
};

class LinkHandOverTest : public LinkTest {
 protected:
  test::LendingServer lending{io};
};

// The daemon hands its sessions over by leaving each kept one as it runs,
// then stops: the stop must not take the session from the next process.
TEST_F(LinkHandOverTest, LeavesTheKeptSessionAndItsVirtualPortToTheNextProcess) {
  keeper.keepFromNow();
  std::shared_ptr<Link> link = linkTo(lending.port(), "", true);
  link->start(request(true));
  ASSERT_TRUE(runUntil([&] { return link->state() == State::kCarried; }));
  ASSERT_EQ(keeper.kept.size(), 1u);
  EXPECT_EQ(keeper.kept.begin()->second.size(), 2u);  // the relay's kernel side, its memory
  const int port = link->virtualPort();
  link->handOver();
  link->detach();
  EXPECT_EQ(keeper.kept.size(), 1u);
  EXPECT_TRUE(kernel.attached(port));
}

// Any other end lets the keeper go.
TEST_F(LinkHandOverTest, AStopForgetsTheKeptSession) {
  keeper.keepFromNow();
  std::shared_ptr<Link> link = linkTo(lending.port(), "", true);
  link->start(request(true));
  ASSERT_TRUE(runUntil([&] { return link->state() == State::kCarried; }));
  link->stop();
  EXPECT_TRUE(keeper.kept.empty());
}

TEST_P(TransitionTest, EachEventLeadsToItsNextState) {
  const Transitions& transitions = GetParam();
  const Server server = transitions.server;
  auto link = linkTo(portOf(server), server == Server::kCalling ? "*" : "", transitions.resume);
  std::vector<std::string> heard;
  for (std::size_t i = 0; i < transitions.steps.size(); ++i) {
    const Step& step = transitions.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    heard.insert(heard.end(), step.heard.begin(), step.heard.end());
    happen(*link, step.event,
           [&] { return link->state() == step.next && listener.heard == heard; });
    EXPECT_EQ(link->state(), step.next);
    EXPECT_EQ(listener.heard, heard);
    EXPECT_EQ(link->waitsForAnnouncement(), step.announcedDials);
  }
}

const std::vector<std::string> kStopped{"disconnecting", "disconnected"};

INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionTest,
    testing::Values(
        Transitions{"StopDuringADialIsSafeTwice",
                    Server::kSilent,
                    false,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kDialInFlight, State::kDialing, {}},
                     {Event::kStop, State::kIdle, kStopped},
                     {Event::kStop, State::kIdle, {}}}},
        Transitions{"BackOffDueWhenStopped",
                    Server::kDropping,
                    false,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kAttemptFails, State::kBackingOff, {"reconnecting"}, true},
                     {Event::kDue, State::kBackingOff, {}, true},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"ReversePortAwaitsTheCall",
                    Server::kCalling,
                    false,
                    true,
                    {{Event::kStart, State::kAwaitingCall, {"connecting"}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"ReversePortCalledAgain",
                    Server::kCalling,
                    false,
                    true,
                    {{Event::kStart, State::kAwaitingCall, {"connecting"}},
                     {Event::kServerCalls, State::kCarried, {"connected"}},
                     {Event::kKernelStops, State::kAwaitingCallAgain, {"reconnecting"}},
                     {Event::kServerCalls, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"ACallBeforeTheStartIsKept",
                    Server::kCalling,
                    false,
                    true,
                    {{Event::kServerCalls, State::kIdle, {}},
                     {Event::kStart, State::kAttaching, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"KeyForgottenAwaitsThePassword",
                    Server::kLending,
                    false,
                    true,
                    {{Event::kKeyForgotten, State::kIdle, {}},
                     {Event::kStartByKey, State::kDialing, {"connecting"}},
                     {Event::kAttemptRefused,
                      State::kAwaitingPassword,
                      {"error", "reconnecting", "password"}},
                     {Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"CarriedAndStoppedTwice",
                    Server::kLending,
                    false,
                    false,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped},
                     {Event::kStop, State::kIdle, {}}}},
        Transitions{"KernelStopsOnce",
                    Server::kLending,
                    false,
                    false,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kKernelStops, State::kIdle, {"error", "disconnected"}}}},
        Transitions{"KernelStopsAndTheLinkTriesAgain",
                    Server::kLending,
                    false,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kKernelStops, State::kBackingOff, {"reconnecting"}, true},
                     {Event::kRetryExpires, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"WatchDueWhenStopped",
                    Server::kLending,
                    false,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kKernelStops, State::kCarried, {}},
                     {Event::kDue, State::kCarried, {}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"PauseReportedWhenStopped",
                    Server::kLending,
                    true,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kCut, State::kCarried, {}},
                     {Event::kDue, State::kCarried, {}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"CutPausedAndResumed",
                    Server::kLending,
                    true,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kCut, State::kPaused, {}},
                     {Event::kResumeRefused, State::kPaused, {}},
                     {Event::kResumeAnswered, State::kCarried, {}},
                     {Event::kCut, State::kPaused, {}},
                     {Event::kSessionForgotten, State::kBackingOff, {"reconnecting"}, true},
                     {Event::kRetryExpires, State::kCarried, {"connected"}},
                     {Event::kStop, State::kIdle, kStopped},
                     {Event::kStop, State::kIdle, {}}}},
        Transitions{"ResumeTryDueWhenStopped",
                    Server::kLending,
                    true,
                    true,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kCut, State::kPaused, {}},
                     {Event::kDue, State::kPaused, {}},
                     {Event::kStop, State::kIdle, kStopped}}},
        Transitions{"SessionForgottenOnce",
                    Server::kLending,
                    true,
                    false,
                    {{Event::kStart, State::kDialing, {"connecting"}},
                     {Event::kServerLends, State::kCarried, {"connected"}},
                     {Event::kCut, State::kPaused, {}},
                     {Event::kSessionForgotten, State::kIdle, {"error", "disconnected"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumaportd
