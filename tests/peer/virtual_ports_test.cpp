// The client's virtual USB ports, as its fake kernel has them: when all are
// in use a connect fails saying so and leaves nothing behind on either side,
// and a port that another program takes first is passed over.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "two_daemons.h"

namespace peer_test {
namespace {

using testing_process::writeFile;

class VirtualPortsTest : public TwoDaemonsTest {
 protected:
  // Another program's device on `port` of the client's fake vhci-hcd.
  void takenElsewhere(int port) {
    writeFile(client.kernelPath("attached/" + std::to_string(port)), "3 4 3\n");
  }
};

TEST_F(VirtualPortsTest, AllInUseFailsTheConnectAndTheServerGetsItsDeviceBack) {
  const std::string shared = share("n", "n");
  const std::string device = addExplored();
  writeFile(client.kernelPath("ports"), "2\n");
  takenElsewhere(0);
  takenElsewhere(1);

  const ConsoleRun connecting = client.console({"connect", device});
  EXPECT_EQ(connecting.status, 0) << connecting.err;
  ASSERT_TRUE(client.waitForEvent("disconnected " + device, 2)) << client.events();
  const std::string events = client.events();
  const std::string failure =
      "error: cannot connect to " + device + ": all 2 virtual USB ports of this machine are in use\n";
  EXPECT_NE(events.find(failure + "disconnected " + device + "\n"), std::string::npos) << events;
  EXPECT_TRUE(server.waitForEvent("released " + shared)) << server.events() << server.log();
  EXPECT_TRUE(testing_process::waitUntil([&] { return !exported(); })) << server.log();
  const ConsoleRun listed = client.console({"ls", "remote"});
  EXPECT_EQ(listed.out, "disconnected " + device + "\n");

  // A port freed, the same connect goes through.
  std::filesystem::remove(client.kernelPath("attached/1"));
  client.console({"connect", device});
  EXPECT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  EXPECT_TRUE(attached(1));
}

TEST_F(VirtualPortsTest, APortAnotherProgramTakesFirstIsPassedOver) {
  share("n", "n");
  const std::string device = addExplored();
  writeFile(client.kernelPath("taken-next"), "");

  client.console({"connect", device});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  expectTrafficCarried(1);
  EXPECT_NE(client.log().find("connected " + device + " (resumable relay (uncompressed)) on virtual port 1"),
            std::string::npos)
      << client.log();
}

}  // namespace
}  // namespace peer_test
