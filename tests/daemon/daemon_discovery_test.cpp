// Discovery through the whole daemon, run in-process with a fake in place of
// avahi-daemon: what the daemon announces for each --listen, and how a
// search reaches the front-end that asked for it.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <memory>
#include <thread>

#include "daemon.h"
#include "daemon_process.h"
#include "fake_discovery.h"
#include "fake_uevent_source.h"
#include "temp_dir.h"
#include "wire_client.h"

namespace lumaportd {
namespace {

using test::message;
using wire::Message;

// Runs a Daemon on its own thread while the test talks to it over the socket. hosts_ and error_
// are handed to the fake when the daemon creates it, so a test has to set them before start().
class DaemonDiscoveryTest : public testing::Test {
 protected:
  void start(const char* listen = "7243") {
    const char* argv[] = {"lumaportd", "--listen", listen};
    Options options = parseOptions(3, argv);
    options.socketPath = dir_.file("lumaportd.sock");
    options.sysfsRoot = test::basicSysfs();
    options.stateFile = dir_.file("state.json");
    options.rulesDir = dir_.file("rules");
    daemon_ = std::make_unique<Daemon>(
        options, logger_,
        [](boost::asio::io_context& io, Logger&) {
          return std::make_unique<test::FakeUeventSource>(io);
        },
        [this](boost::asio::io_context& io, Logger&) {
          auto fake = std::make_unique<test::FakeDiscovery>(io);
          // The daemon owns the fake; this plain pointer stays usable after stop(), which ends the
          // loop but keeps daemon_.
          discovery_ = fake.get();
          discovery_->hosts = hosts_;
          discovery_->error = error_;
          return fake;
        });
    daemon_->start();
    loop_ = std::thread([this] { daemon_->run(); });
  }

  void stop() {
    // After the join the thread is no longer joinable, so TearDown does nothing when a test has
    // already stopped the daemon.
    if (!loop_.joinable()) return;
    boost::asio::post(daemon_->io(), [this] { daemon_->shutdown(); });
    loop_.join();
  }

  void TearDown() override { stop(); }

  std::unique_ptr<test::WireClient> connect() {
    auto client = std::make_unique<test::WireClient>(dir_.file("lumaportd.sock"));
    client->sendHello();
    // Waits for an answer, so the daemon has taken the hello before the test goes on.
    client->exchange({});
    return client;
  }

  test::TempDir dir_;
  Logger logger_{[](int, const std::string&) {}};
  std::vector<FoundServer> hosts_;
  std::string error_;
  std::unique_ptr<Daemon> daemon_;
  test::FakeDiscovery* discovery_ = nullptr;
  std::thread loop_;
};

struct AnnounceCase {
  const char* listen;
  std::vector<unsigned short> announced;
};

class DaemonAnnounceTest : public DaemonDiscoveryTest,
                           public testing::WithParamInterface<AnnounceCase> {};

TEST_P(DaemonAnnounceTest, AnnouncesAnExplorePortOthersCanReachAndWithdrawsOnStop) {
  start(GetParam().listen);
  // Stopping first joins the loop thread, so the fake no longer changes while its records are
  // compared, and the withdrawal has happened. One withdrawal is expected even where nothing was
  // announced.
  stop();
  EXPECT_EQ(discovery_->announced, GetParam().announced) << GetParam().listen;
  EXPECT_EQ(discovery_->withdrawn, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Listen, DaemonAnnounceTest,
    testing::Values(AnnounceCase{"7243", {7243}}, AnnounceCase{"0.0.0.0:7300", {7300}},
                    AnnounceCase{"192.0.2.1:7300", {7300}}, AnnounceCase{"[::]:7300", {7300}},
                    AnnounceCase{"off", {}}, AnnounceCase{"127.0.0.1:7300", {}},
                    AnnounceCase{"127.3.0.1:7300", {}}, AnnounceCase{"[::1]:7300", {}},
                    AnnounceCase{"localhost:7300", {}}));

Message serverFound(const std::string& host) { return {{"type", "server_found"}, {"host", host}}; }

TEST_F(DaemonDiscoveryTest, EachServerFoundReachesOnlyTheAsker) {
  // The second host carries an interface scope, %eth0, which has to reach the front-end whole.
  hosts_ = {{"169.254.0.1", "a"}, {"fe80::1%eth0", "b"}};
  start();
  auto asker = connect();
  auto other = connect();
  asker->send(message("find_servers"));
  EXPECT_EQ(asker->next(), serverFound("169.254.0.1"));
  EXPECT_EQ(asker->next(), serverFound("fe80::1%eth0"));
  EXPECT_EQ(asker->exchange({}), std::vector<Message>{});
  // The asker's two events are already read, so both empty answers show that nothing was repeated
  // or broadcast.
  EXPECT_EQ(other->exchange({}), std::vector<Message>{});
}

TEST_F(DaemonDiscoveryTest, ASearchThatCannotRunAnswersItsError) {
  error_ = "searching for servers needs avahi-daemon, which is not running";
  // Searching does not depend on listening: with "off" the request still gets the discovery's own
  // error text, unchanged.
  start("off");
  auto asker = connect();
  asker->send(message("find_servers"));
  EXPECT_EQ(asker->next(), (Message{{"type", "error"}, {"text", error_}}));
}

}  // namespace
}  // namespace lumaportd
