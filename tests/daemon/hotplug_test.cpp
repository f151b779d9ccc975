// Hotplug through the whole daemon, run in-process on a sysfs tree the test
// changes, with uevents injected in place of the kernel's.
#include <gtest/gtest.h>

#include <memory>

#include "hotplug_daemon.h"
#include "process.h"
#include "state/atomic_file.h"
#include "wire/device_json.h"

namespace lumaportd {
namespace {

using test::message;
using wire::Message;
using Events = std::vector<Message>;
using Action = Uevent::Action;

class HotplugTest : public testing::Test {
 protected:
  void start() { daemon_.start(); }
  std::unique_ptr<test::WireClient> connect() { return daemon_.connect(); }
  std::string log() { return daemon_.log(); }

  // Has to stay the first member: the ones below are initialized from it, two of them as
  // references into it.
  test::HotplugDaemon daemon_;
  test::SysfsTree& tree_ = daemon_.tree();
  const std::string state_ = daemon_.statePath();
  Logger& logger_ = daemon_.logger();
};

Message plug(const char* devname, int ports, const char* name, bool plugged) {
  return {{"type", "local_plug"}, {"devname", devname}, {"ports", ports},
          {"name", name},         {"flag", plugged}};
}

// The numbers, manufacturer and serial must match what SysfsTree::plug writes for a device; only
// the product differs between tests.
Message info(const char* devname, const char* product) {
  return {{"type", "local_info"},
          {"devname", devname},
          {"info",
           {{"vendor_id", 0x1d6b}, {"product_id", 0x0104}, {"bcd_device", 0x0100},
            {"product", product}, {"manufacturer", "Test"}, {"serial", "T1"}}}};
}

Message withDevice(const char* type, const brannic::Device& device) {
  return {{"type", type}, {"device", wire::deviceToJson(device, true)}};
}

// The device is taken by value, so setting the name and blanking the password leave the caller's
// object as it was.
Message shared(brannic::Device device, const char* name, bool flag) {
  device.setDeviceName(name);
  device.setPassword("");
  return {{"type", "local_share"}, {"device", wire::deviceToJson(device, false)},
          {"flag", flag}};
}

// Both front-ends must get the same messages in the same order. The hub with seven ports is
// announced without a local_info message, unlike the keyboard.
TEST_F(HotplugTest, APluggedDeviceIsAnnouncedToEveryFrontEnd) {
  start();
  auto first = connect();
  auto second = connect();
  tree_.plug("1-1.4", "Test Keyboard");
  tree_.plug("3-1", "Test Hub", 7);
  daemon_.inject(Action::kAdd, "1-1.4");
  daemon_.inject(Action::kAdd, "3-1");
  const Events told = {plug("1-1.4", 0, "Test Keyboard", true), info("1-1.4", "Test Keyboard"),
                       plug("3-1", 7, "Test Hub", true)};
  EXPECT_EQ(first->exchange({}), told);
  EXPECT_EQ(second->exchange({}), told);
}

TEST_F(HotplugTest, ARemovedDeviceIsAnnouncedAsItWas) {
  start();
  auto client = connect();
  tree_.unplug("1-1.3");
  daemon_.inject(Action::kRemove, "1-1.3");
  // The device has already left the tree, so its name can only come from what the daemon
  // remembered.
  EXPECT_EQ(client->exchange({}), Events{plug("1-1.3", 0, "Flash Drive", false)});
  EXPECT_EQ(client->exchange({message("enum_local")}).size(), 7u);
}

// An event counts only when the tree agrees: an add needs the device to be there, a remove needs
// it to be gone.
TEST_F(HotplugTest, EventsTheTreeDoesNotBearOutAreIgnored) {
  start();
  auto client = connect();
  daemon_.inject(Action::kAdd, "4-2");     // not in the tree
  daemon_.inject(Action::kRemove, "2-1");  // still in the tree
  EXPECT_EQ(client->exchange({}), Events{});
}

TEST_F(HotplugTest, ARemovedSharedDeviceIsUnsharedAndItsPortFreed) {
  start();
  auto client = connect();
  const unsigned short port = testing_process::freeTcpPort();
  brannic::Device receiver("", port, "1-1.2");
  // The answer is not looked at, but waiting for it makes sure the request was handled before the
  // device goes.
  client->exchange({withDevice("share", receiver)});

  tree_.unplug("1-1.2");
  daemon_.inject(Action::kRemove, "1-1.2");
  EXPECT_EQ(client->exchange({}), (Events{plug("1-1.2", 0, "Wireless Receiver", false),
                                         shared(receiver, "Wireless Receiver", false)}));
  EXPECT_EQ(client->exchange({message("enum_shared")}), Events{message("shared_enumerated")});
  EXPECT_NE(log().find("unshared local:1-1.2@" + std::to_string(port) +
                       ": the device was removed"),
            std::string::npos)
      << log();
  // The file may be saved after the messages went out, hence the polling. A missing file reads as
  // {} and a missing member as null, and neither equals the empty array, so only a saved empty
  // list passes.
  EXPECT_TRUE(testing_process::waitUntil([this] {
    const auto saved = nlohmann::json::parse(readWholeFile(state_).value_or("{}"));
    return saved.value("shares", nlohmann::json()) == nlohmann::json::array();
  })) << readWholeFile(state_).value_or("");
  // Listening on the same port from here shows that the daemon has let go of it; its still being
  // bound would make listen() fail.
  boost::asio::io_context io;
  ConnectionGate gate(GateLimits(), logger_);
  TcpListenerFactory listeners(io, gate);
  EXPECT_NO_THROW(listeners.listen("", port, nullptr));
}

TEST_F(HotplugTest, ASavedShareWaitsForItsDevice) {
  const unsigned short port = testing_process::freeTcpPort();
  brannic::Device keyboard("", port, "1-1.4");
  keyboard.setDeviceNick("front desk");
  {
    // The state must be on disk before start(), which restores from it. The separate logger keeps
    // this save out of the log searched below.
    Logger quiet(nullptr);
    DaemonState state;
    state.shares = {SavedShare{keyboard, ""}};
    StateStore(state_, quiet).save(state);
  }
  start();
  EXPECT_NE(log().find("the share of 1-1.4 waits for its device: cannot share 1-1.4: "
                       "no such USB device"),
            std::string::npos)
      << log();
  auto client = connect();
  // A share that waits for its device is not listed as shared.
  EXPECT_EQ(client->exchange({message("enum_shared")}), Events{message("shared_enumerated")});

  tree_.plug("1-1.4", "Test Keyboard");
  daemon_.inject(Action::kAdd, "1-1.4");
  // The share comes back by itself after the plug and info messages. It keeps the nick from the
  // saved state, while its name is the one the tree now gives.
  EXPECT_EQ(client->exchange({}),
            (Events{plug("1-1.4", 0, "Test Keyboard", true), info("1-1.4", "Test Keyboard"),
                    shared(keyboard, "Test Keyboard", true)}));
}

}  // namespace
}  // namespace lumaportd
