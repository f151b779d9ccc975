// A lab's server lends 16 devices to one client, which connects them all by
// a connect rule at once; then the server's daemon restarts while stalled
// connections crowd it from the client's own address (without a key) and
// from another address of its network, and all 16 come back.
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crowd.h"
#include "two_daemons.h"

namespace peer_test {
namespace {

using testing_process::writeFile;

constexpr int kDevices = 16;

class ManyPortsTest : public TwoDaemonsTest {
 protected:
  // The server's 16 disks, 3-1 to 3-16 on hub usb3, and the client's rule,
  // written before either starts.
  void SetUp() override {
    plug("usb3", "1d6b", "0002", "", kDevices);
    for (int n = 1; n <= kDevices; ++n) {
      const std::string busid = "3-" + std::to_string(n);
      plug(busid, "1d6b", "0104", "LAB" + std::to_string(n), 0);
      const std::string interface = server.sysfs() + "/bus/usb/devices/" + busid + ":1.0";
      std::filesystem::create_directories(interface);
      writeFile(interface + "/bInterfaceClass", "08\n");
    }
    writeFile(client.rulesDir() + "/connect.rules",
              "interval 5\nconnect server=127.0.0.1:" + std::to_string(server.explorePort()) +
                  " serial=LAB*\n");
    TwoDaemonsTest::SetUp();
    std::vector<std::string> shares;
    for (int n = 1; n <= kDevices; ++n) {
      ports_.push_back(testing_process::freeTcpPort());
      for (const std::string& word : {std::string("-c"), "share " + std::to_string(ports_.back()) +
                                                             " 3-" + std::to_string(n) + " disk" +
                                                             std::to_string(n) + " n n"}) {
        shares.push_back(word);
      }
    }
    const ConsoleRun shared = server.console(shares);
    ASSERT_EQ(shared.status, 0) << shared.err;
    ASSERT_EQ(shared.err, "");
  }

  void plug(const std::string& busid, const std::string& vendor, const std::string& product,
            const std::string& serial, int ports) {
    const std::string dir = server.sysfs() + "/bus/usb/devices/" + busid + "/";
    std::filesystem::create_directories(dir);
    writeFile(dir + "idVendor", vendor + "\n");
    writeFile(dir + "idProduct", product + "\n");
    writeFile(dir + "bcdDevice", "0100\n");
    writeFile(dir + "manufacturer", "Lumaport Lab\n");
    writeFile(dir + "product", ports ? "Lab Hub\n" : "Lab Disk\n");
    writeFile(dir + "serial", serial + "\n");
    writeFile(dir + "maxchild", std::to_string(ports) + "\n");
  }

  // How many of the client's remote ports are connected.
  int connected() const {
    std::istringstream lines(client.console({"ls", "remote"}).out);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) seen += line.rfind("connected ", 0) == 0;
    return seen;
  }
  bool allConnected() const {
    return testing_process::waitUntil([&] { return connected() == kDevices; }, 120s);
  }

  // The client's fake vhci-hcd holds a device on each of 16 ports.
  bool attachedOnAll() const {
    for (int port = 0; port < kDevices; ++port) {
      if (!attached(port)) return false;
    }
    return !attached(kDevices);
  }

  std::vector<unsigned short> ports_;
};

TEST_F(ManyPortsTest, AllSixteenConnectByRuleAndComeBackAfterARestartBesideCrowds) {
  ASSERT_TRUE(allConnected()) << client.console({"ls", "remote"}).out << client.log()
                              << server.log();
  EXPECT_TRUE(attachedOnAll());
  EXPECT_EQ(server.log().find("refused a connection"),
            std::string::npos);

  server.stop();
  server.start();
  // Each crowd holds more stalled connections than its source may.
  Crowd own({ports_[0], {"127.0.0.1"}, 40, "LMPT", 120s, 200});
  Crowd neighbour({ports_[1], {"127.0.0.2"}, 40, "LMPT", 120s, 200});
  ASSERT_TRUE(testing_process::waitUntil(
      [&] { return own.connected() >= 40 && neighbour.connected() >= 40; }, 60s));
  EXPECT_TRUE(allConnected()) << client.console({"ls", "remote"}).out << server.log();
  EXPECT_TRUE(attachedOnAll());
}

}  // namespace
}  // namespace peer_test
