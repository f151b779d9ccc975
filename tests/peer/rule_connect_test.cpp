// Connect rules between two real daemons: the client connects the shares its
// rules name with no command typed, leaves a port its user disconnected
// alone until the rules change, and saves none of it. A rule that sends a
// password, or matches servers by a pattern, names the server's key.
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "two_daemons.h"

namespace peer_test {
namespace {

using testing_process::readFile;
using testing_process::waitUntil;

class RuleConnectTest : public TwoDaemonsTest {
 protected:
  // Each test writes the client's rules first, then starts both daemons.
  void SetUp() override {}

  std::string writeRules(const std::string& text) {
    const std::string path = client.rulesDir() + "/connect.rules";
    testing_process::writeFile(path, text);
    return path;
  }

  // The fingerprint of the server's key, as its administrator prints it;
  // the server must have started.
  std::string serverKey() const {
    testing_process::Command command;
    command.argv = {LUMAPORTD_FAKE_KERNEL, "--fingerprint", "--state", server.stateFile()};
    command.env = {{"LUMAPORT_FAKE_KERNEL", server.kernelPath("")}};
    const testing_process::Result printed = testing_process::run(command);
    EXPECT_EQ(printed.status, 0) << printed.err;
    return printed.out.substr(0, printed.out.find('\n'));
  }

  // The server's explore port as a rule names it.
  std::string exploreAddress() const {
    return "127.0.0.1:" + std::to_string(server.explorePort());
  }

  // How many lines of `text` end with `end`.
  static int count(const std::string& text, const std::string& end) {
    std::istringstream lines(text);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      seen += line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    }
    return seen;
  }

  // How often the client's watching front-end has printed `line`.
  int printed(const std::string& line) const {
    std::istringstream lines(client.events());
    int seen = 0;
    for (std::string each; std::getline(lines, each);) seen += each == line;
    return seen;
  }

  // How often the server has listed its shares to the client.
  int listings() const { return count(server.log(), "listed 1 shares for 127.0.0.1"); }
};

TEST_F(RuleConnectTest, AShareIsConnectedAsSoonAsItIsMadeAndAUsersDisconnectHolds) {
  const std::string rules =
      writeRules("interval 5\nconnect server=" + exploreAddress() + " nick=office\n");
  TwoDaemonsTest::SetUp();
  ASSERT_EQ(server.console({"loglevel", "info"}).status, 0);
  const std::string shared = share("n", "n");
  const std::string device = remoteOf(shared, sharePort);
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();
  EXPECT_NE(client.log().find("connecting " + device + " by rule " + rules + ":2"),
            std::string::npos)
      << client.log();
  EXPECT_EQ(client.console({"ls", "remote"}).out, "connected " + device + "\n");

  // The user's disconnect holds over the searches that follow.
  const int disconnects = printed("disconnected " + device);
  ASSERT_EQ(client.console({"disconnect", device}).status, 0);
  ASSERT_TRUE(client.waitForEvent("disconnected " + device, disconnects + 1)) << client.events();
  const int before = listings();
  ASSERT_TRUE(waitUntil([&] { return listings() >= before + 2; }, 60s)) << server.log();
  EXPECT_EQ(printed("connected " + device), 1) << client.events();
  EXPECT_FALSE(attached());

  // Rules changed on SIGHUP take the port again.
  writeRules("interval 6\nconnect server=" + exploreAddress() + " nick=office\n");
  client.reload();
  ASSERT_TRUE(client.waitForEvent("connected " + device, 2)) << client.events() << client.log();

  // Neither the port nor its connection is saved: the rules make them again.
  client.stop();
  EXPECT_EQ(readFile(client.stateFile()).find("port1.2"), std::string::npos)
      << readFile(client.stateFile());
}

TEST_F(RuleConnectTest, ARuleWithAPasswordFileConnectsAShareThatAsksOne) {
  const std::string password = client.rulesDir() + "/office.password";
  testing_process::writeFile(password, "s3cret office\n");
  ::chmod(password.c_str(), 0600);
  server.start();
  const std::string rules = writeRules("interval 5\nconnect server=" + exploreAddress() +
                                       " password-file=" + password + "\nconnect server=" +
                                       exploreAddress() + " key=" + serverKey() +
                                       " password-file=" + password + "\n");
  client.start();
  EXPECT_TRUE(waitUntil([&] {
    return client.log().find(rules + ":2: a rule with a password file needs key=") !=
           std::string::npos;
  }, 30s)) << client.log();
  ASSERT_EQ(server.console({"loglevel", "info"}).status, 0);
  const std::string shared = share("y", "n", "s3cret office");
  const std::string device = remoteOf(shared, sharePort);
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();
  EXPECT_EQ(client.log().find("s3cret"), std::string::npos);

  // A reload that leaves the rules as they are keeps the connection.
  const int disconnects = printed("disconnected " + device);
  const int before = listings();
  client.reload();
  ASSERT_TRUE(waitUntil([&] { return listings() >= before + 1; }, 60s)) << server.log();
  EXPECT_EQ(printed("disconnected " + device), disconnects) << client.events();
  EXPECT_EQ(client.console({"ls", "remote"}).out, "connected " + device + "\n");
}

// A server the rules do not name, but match, once the user explores it.
TEST_F(RuleConnectTest, AServerTheUserExploresIsMatchedToo) {
  server.start();
  writeRules("connect server=127.0.0.[1] nick=off* key=" + serverKey() + "\n");
  client.start();
  const std::string shared = share("n", "y");
  const std::string device = remoteOf(shared, sharePort);
  const ConsoleRun explored = client.console({"explore", exploreAddress()});
  EXPECT_EQ(explored.out.rfind("remote " + device + "\n", 0), 0u) << explored.out << explored.err;
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
}

// A port the user adds by hand, of a server the rules do not name.
TEST_F(RuleConnectTest, APortTheUserAddsIsMatchedToo) {
  server.start();
  writeRules("connect server=127.0.0.[1] nick=office key=" + serverKey() + "\n");
  client.start();
  const std::string device = remoteOf(share("n", "n"), sharePort);
  ASSERT_EQ(client.console({"add", device}).status, 0);
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
}

TEST_F(RuleConnectTest, FaultsAreLoggedWithTheirLineAndTheOtherRulesApply) {
  const std::string rules =
      writeRules("interval 5\nconnect\nconnect server=" + exploreAddress() + "\n");
  TwoDaemonsTest::SetUp();
  EXPECT_TRUE(waitUntil([&] {
    return client.log().find(rules + ":2: a rule needs at least one of: server, id, serial, nick") !=
           std::string::npos;
  }, 30s)) << client.log();
  const std::string device = remoteOf(share("n", "n"), sharePort);
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
}

}  // namespace
}  // namespace peer_test
