// The client side holds on to what it trusts and knows: a pinned server is
// never used over plain USB/IP, a pin outlives the removal of one port, a
// server that dials in unasked is not kept, bad saved ports cost only
// themselves, a known port keeps its name, and a client dropped by the
// server's user waits for its own user.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "closing_server.h"
#include "two_daemons.h"

namespace peer_test {
namespace {

using testing_process::readFile;
using testing_process::waitUntil;

std::string knownServers(const PeerDaemon& daemon) {
  return readFile((std::filesystem::path(daemon.stateFile()).parent_path() / "known_servers")
                      .string());
}

bool pinned(const PeerDaemon& daemon, const std::string& host) {
  return knownServers(daemon).find("\"" + host + "\"") != std::string::npos;
}

struct PinnedCase {
  const char* name;
  const char* command;
  const char* error;  // how the error starts, before the address
};

class PinnedServerTest : public TwoDaemonsTest, public ::testing::WithParamInterface<PinnedCase> {};

// Once 127.0.0.1 is pinned, a port of it that hangs up on the hello is not
// asked for USB/IP devices: no second connection, and an error saying why.
TEST_P(PinnedServerTest, IsNeverAskedOverPlainUsbip) {
  share("n", "n");
  addExplored();
  ASSERT_TRUE(pinned(client, "127.0.0.1")) << knownServers(client);
  ClosingServer impostor;
  const std::string where = "127.0.0.1:" + std::to_string(impostor.port());
  const ConsoleRun run = client.console({GetParam().command, where}, 5s);
  const std::string said = run.out + run.err;
  EXPECT_NE(said.find(std::string(GetParam().error) + " " + where + ": "), std::string::npos)
      << said;
  EXPECT_NE(said.find("; its key is pinned, so it is not asked over plain USB/IP"),
            std::string::npos)
      << said;
  const std::vector<std::string> connections = impostor.connections();
  ASSERT_EQ(connections.size(), 1u) << "only the hello";
  EXPECT_EQ(connections.front().substr(0, 4), "LMPT");
}

INSTANTIATE_TEST_SUITE_P(Commands, PinnedServerTest,
                         ::testing::Values(PinnedCase{"add", "add", "cannot reach"},
                                           PinnedCase{"explore", "explore", "cannot explore"}),
                         [](const ::testing::TestParamInfo<PinnedCase>& info) {
                           return info.param.name;
                         });

// The client logs the fingerprint it trusts, the server's administrator can
// print the same, and the pin goes only with the server's last port.
TEST_F(TwoDaemonsTest, APinMatchesTheServersFingerprintAndStaysWhileItsHostHasAPort) {
  share("n", "n");
  const std::string device = addExplored();
  testing_process::Command command;
  command.argv = {LUMAPORTD_FAKE_KERNEL, "--fingerprint", "--state", server.stateFile()};
  command.env = {{"LUMAPORT_FAKE_KERNEL", server.kernelPath("")}};
  const testing_process::Result printed = testing_process::run(command);
  ASSERT_EQ(printed.status, 0) << printed.err;
  ASSERT_EQ(printed.out.rfind("SHA256:", 0), 0u) << printed.out;
  const std::string fingerprint = printed.out.substr(0, printed.out.size() - 1);
  EXPECT_NE(client.log().find("trusting the key " + fingerprint +
                              " of server 127.0.0.1 from now on"),
            std::string::npos)
      << client.log();

  const std::string other =
      addedDevice(client.console({"add", "remote:127.0.0.1:" + std::to_string(testing_process::freeTcpPort()) +
                                             "/usb1/port9"}));
  client.console({"rm", device});
  EXPECT_TRUE(pinned(client, "127.0.0.1")) << "another port of the server is left";
  client.console({"rm", other});
  EXPECT_FALSE(pinned(client, "127.0.0.1")) << knownServers(client);
}

// A server that dials a callback port unasked is shown, but neither pinned
// nor saved; once the user connects its port, it is both.
TEST_F(TwoDaemonsTest, AServerThatDialsInUnaskedIsKeptOnlyOnceConnected) {
  const unsigned short callback = testing_process::freeTcpPort();
  addedDevice(client.console({"add", std::to_string(callback)}));
  ASSERT_EQ(server.console({"share", "127.0.0.1:" + std::to_string(callback), kBusid, "office",
                            "n", "n"})
                .status,
            0);
  const std::string device = "remote:127.0.0.1:" + std::to_string(callback) +
                             "/usb1/port1.2,reverse=*,nick=office";
  ASSERT_TRUE(client.waitForEvent("disconnected " + device)) << client.events() << server.log();
  EXPECT_FALSE(pinned(client, "127.0.0.1")) << knownServers(client);
  // The state saved after a later change would hold the caller, were it kept.
  addedDevice(client.console({"add", "remote:127.0.0.2:9/usb1/port1"}));
  ASSERT_TRUE(waitUntil([&] {
    return readFile(client.stateFile()).find("127.0.0.2") != std::string::npos;
  }));
  EXPECT_EQ(readFile(client.stateFile()).find("127.0.0.1"), std::string::npos)
      << readFile(client.stateFile());

  client.console({"connect", device});
  EXPECT_TRUE(client.waitForEvent("connected " + device, 1, 90s)) << client.events();
  EXPECT_TRUE(pinned(client, "127.0.0.1")) << knownServers(client);
  EXPECT_TRUE(waitUntil([&] {
    return readFile(client.stateFile()).find("127.0.0.1") != std::string::npos;
  })) << readFile(client.stateFile());
}

// A USB/IP bus id holds at most 31 bytes and no zero byte: a longer one or
// one with a zero is refused on add, and skipped when a state file holds it.
TEST_F(TwoDaemonsTest, ABadUsbipBusIdIsRefusedOnAddAndSkippedOnLoad) {
  const std::string at = "remote:127.0.0.1:" + std::to_string(testing_process::freeTcpPort()) + "/usbip/";
  const std::string tooLong(32, '1');
  for (const std::string& busid : {tooLong, std::string("1-1%002")}) {
    const ConsoleRun added = client.console({"add", at + busid + ",usbip"});
    EXPECT_NE((added.out + added.err)
                  .find("cannot add " + at + busid +
                        ",usbip: a USB/IP bus id has 1 to 31 bytes and no zero byte"),
              std::string::npos)
        << added.out << added.err;
  }

  // Saved before the check, and connected: the daemon still starts.
  const std::string good = addedDevice(client.console({"add", at + "1-1.2,usbip"}));
  const std::string saved = addedDevice(client.console({"add", at + "1-1.3,usbip"}));
  client.console({"connect", saved});
  client.stop();
  std::string state = readFile(client.stateFile());
  ASSERT_NE(state.find("\"connections\""), std::string::npos) << state;
  for (std::size_t found; (found = state.find("1-1.3")) != std::string::npos;) {
    state.replace(found, 5, tooLong);
  }
  testing_process::writeFile(client.stateFile(), state);
  client.start();
  EXPECT_NE(client.log().find("skipped the remote port " + at + tooLong +
                              ",usbip: a USB/IP bus id has 1 to 31 bytes and no zero byte"),
            std::string::npos)
      << client.log();
  const ConsoleRun listed = client.console({"ls", "remote"});
  EXPECT_EQ(listed.out, "disconnected " + good + "\n");
}

// A port added again as explore prints it (without its product name), or by
// host and TCP port, keeps the name its server told.
TEST_F(TwoDaemonsTest, AddingAKnownPortAgainKeepsItsName) {
  const std::string shared = share("n", "n");
  const std::string typed = "127.0.0.1:" + std::to_string(sharePort);
  client.console({"add", typed});
  const std::string device = remoteOf(shared, sharePort);
  ASSERT_TRUE(client.waitForEvent("disconnected " + device)) << client.events();
  const std::string name = "\"name\": \"Wireless Receiver\"";
  ASSERT_TRUE(waitUntil([&] {
    return readFile(client.stateFile()).find(name) != std::string::npos;
  })) << readFile(client.stateFile());

  int added = 1;
  for (const std::string& again : {device, typed}) {
    client.console({"add", again});
    EXPECT_TRUE(client.waitForEvent("disconnected " + device, ++added)) << client.events();
  }
  client.stop();
  EXPECT_NE(readFile(client.stateFile()).find(name), std::string::npos)
      << readFile(client.stateFile());
}

// "break" on the server: the client ends up disconnected with an error and
// does not come back by itself; its user's connect is served, and a server
// restart is still survived.
TEST_F(TwoDaemonsTest, AClientDroppedByTheServersUserWaitsForItsOwnUser) {
  const std::string shared = share("n", "n");
  const std::string device = addExplored();
  client.console({"connect", device});
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events();
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events();

  EXPECT_EQ(server.console({"break", shared}).status, 0);
  EXPECT_TRUE(client.waitForEvent("error: the connection to " + device +
                                  " was dropped by the server"))
      << client.events() << client.log();
  EXPECT_TRUE(client.waitForEvent("disconnected " + device, 2)) << client.events();
  EXPECT_NE(server.log().find("refused 127.0.0.1, which this server's user disconnected"),
            std::string::npos)
      << server.log();
  EXPECT_EQ(client.console({"ls", "remote"}).out, "disconnected " + device + "\n");
  EXPECT_FALSE(exported());

  client.console({"connect", device});
  EXPECT_TRUE(client.waitForEvent("connected " + device, 2)) << client.events() << server.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared, 2)) << server.events();

  server.stop();
  server.start();
  EXPECT_TRUE(client.waitForEvent("connected " + device, 3)) << client.events();
}

}  // namespace
}  // namespace peer_test
