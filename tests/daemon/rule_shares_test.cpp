// Shares made by the share rules through the whole daemon, run in-process on
// a sysfs tree the test changes, with uevents injected: the events and log
// lines they give, how they yield to the user, SIGHUP, and the state file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "hotplug_daemon.h"
#include "port_holder.h"
#include "process.h"
#include "state/atomic_file.h"
#include "wire/device_json.h"

namespace lumaportd {
namespace {

using test::message;
using wire::Message;
using Events = std::vector<Message>;
using Action = Uevent::Action;

// Each test writes its rules before starting the daemon, connects a client and compares the events
// that client gets with the exact list expected. An event too many or in the wrong order therefore
// fails the test, which is how it is shown that a device was not shared.
class RuleSharesTest : public testing::Test {
 protected:
  // Writing alone changes nothing in a running daemon: the tests call this before start(), or send
  // SIGHUP afterwards.
  std::string writeRules(const std::string& text) {
    std::filesystem::create_directories(daemon_.dir().file("rules"));
    const std::string path = daemon_.dir().file("rules/share.rules");
    testing_process::writeFile(path, text);
    return path;
  }

  // Waits for the line, as the daemon may write it after the test asks. The newline makes the
  // match reach the end of the line, so port 730 is not found in a line ending in 7301; what comes
  // before the text is left open.
  bool logged(const std::string& line) {
    return testing_process::waitUntil(
        [&] { return daemon_.log().find(line + "\n") != std::string::npos; });
  }

  // The kernel names of the shares in the state file, once they are `wanted`.
  bool savedShares(const std::vector<std::string>& wanted) {
    // A file that cannot be read, or one without "shares", counts as no shares. Names are compared
    // in the file's order, so `wanted` must be given in that order too.
    return testing_process::waitUntil([&] {
      const auto saved = nlohmann::json::parse(readWholeFile(daemon_.statePath()).value_or("{}"));
      std::vector<std::string> names;
      for (const auto& share : saved.value("shares", nlohmann::json::array())) {
        names.push_back(share.at("device").at("devname").get<std::string>());
      }
      return names == wanted;
    });
  }

  test::HotplugDaemon daemon_;
  // Built from daemon_, so it must stay declared after it.
  const std::string rules_ = daemon_.dir().file("rules/share.rules");
};

Message plug(const char* devname, const char* name, bool plugged) {
  return {{"type", "local_plug"}, {"devname", devname}, {"ports", 0},
          {"name", name},         {"flag", plugged}};
}

// Every device described by this has the same ids, class and serial aside; the rules in these
// tests tell them apart by product or by socket.
Message info(const char* devname, const char* product) {
  return {{"type", "local_info"},
          {"devname", devname},
          {"info",
           {{"vendor_id", 0x1d6b}, {"product_id", 0x0104}, {"bcd_device", 0x0100},
            {"product", product}, {"manufacturer", "Test"}, {"serial", "T1"}}}};
}

Message shared(const brannic::Device& device, const char* name, bool flag) {
  // The JSON round trip gives a copy to put the name on. The caller's device stays as it was and
  // can be used again, for the event that ends the share or as the device in a request.
  brannic::Device told = wire::deviceFromJson(wire::deviceToJson(device, false));
  told.setDeviceName(name);
  return {{"type", "local_share"}, {"device", wire::deviceToJson(told, false)}, {"flag", flag}};
}

Message withDevice(const char* type, const brannic::Device& device) {
  return {{"type", type}, {"device", wire::deviceToJson(device, true)}};
}

brannic::Device local(const char* devname, unsigned short port) {
  return brannic::Device("", port, devname);
}

TEST_F(RuleSharesTest, APluggedDeviceIsSharedAsItsRuleSaysUntilUnpluggedAndAgainWhenBack) {
  const unsigned short port = testing_process::freeTcpPort();
  // The comment counts as the first line, which makes the share rule the third: the number its log
  // line must end with.
  writeRules("# the lab\n"
             "ignore product=\"Test Mouse\"\n"
             "share product=\"Test Disk*\" port=" + std::to_string(port) +
             " nick=\"lab disk\" encrypt=yes compress=yes\n");
  daemon_.start();
  auto client = daemon_.connect();
  brannic::Device disk = local("1-1.4", port);
  disk.setDeviceNick("lab disk");
  disk.setEncryption(true);
  disk.setCompression(true);

  daemon_.plugIn("1-1.4", "Test Disk 2");
  daemon_.plugIn("1-1.5", "Test Mouse");
  // Nothing is sent here; the call gathers the events of both devices. The mouse gives its plug
  // and info but no share, as the ignore rule matches it.
  EXPECT_EQ(client->exchange({}),
            (Events{plug("1-1.4", "Test Disk 2", true), info("1-1.4", "Test Disk 2"),
                    shared(disk, "Test Disk 2", true), plug("1-1.5", "Test Mouse", true),
                    info("1-1.5", "Test Mouse")}));
  EXPECT_TRUE(logged("shared " + disk.asString(false) + " by rule " + rules_ + ":3"))
      << daemon_.log();

  daemon_.pullOut("1-1.4");
  // The unplugging is told first and the end of the share after it.
  EXPECT_EQ(client->exchange({}), (Events{plug("1-1.4", "Test Disk 2", false),
                                          shared(disk, "Test Disk 2", false)}));

  // The same device in the same socket is shared again with the same port and options, without a
  // new start or reload.
  daemon_.plugIn("1-1.4", "Test Disk 2");
  EXPECT_EQ(client->exchange({}),
            (Events{plug("1-1.4", "Test Disk 2", true), info("1-1.4", "Test Disk 2"),
                    shared(disk, "Test Disk 2", true)}));
}

TEST_F(RuleSharesTest, PortAutoTakesTheLowestPortOfTheRangeThatIsFree) {
  unsigned short first = testing_process::freeTcpPort();
  unsigned short next = testing_process::freeTcpPort();
  // Moves along pairs of ports until two are neighbours. Given 40001, 40007 and 40008, the first
  // pair fails and one more step ends with 40007 and 40008. After 20 tries it gives up and the
  // assertion below reports it.
  for (int tries = 0; next != first + 1 && tries < 20; ++tries) {
    first = next;
    next = testing_process::freeTcpPort();
  }
  ASSERT_EQ(next, first + 1) << "no two free TCP ports side by side";
  // Holding the lower port makes the daemon pass over a port that is in its range but cannot be
  // used.
  test::PortHolder taken(false, first);  // another program's
  const std::string range = std::to_string(first) + "-" + std::to_string(next);
  writeRules("ports " + range + "\nshare class=08 port=auto\n");
  daemon_.start();
  auto client = daemon_.connect();
  // The drive is in the tree before the daemon starts, so its share is asked for instead of
  // awaited as a plug event.
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(local("1-1.3", next), "Flash Drive", true),
                    message("shared_enumerated")}));

  // The only other port is held by that share.
  daemon_.tree().plug("1-1.4", "Test Disk");
  // The rule matches on the class of an interface, so the interface must be in the tree before the
  // add event makes the daemon look at the device.
  daemon_.tree().addInterface("1-1.4", "08");
  daemon_.inject(Action::kAdd, "1-1.4");
  // Both ports are now taken, one by the holder above and one by the drive's share. The device is
  // still announced, but no share follows; the reason goes to the log under the second line of the
  // rules.
  EXPECT_EQ(client->exchange({}),
            (Events{plug("1-1.4", "Test Disk", true), info("1-1.4", "Test Disk")}));
  EXPECT_TRUE(logged(rules_ + ":2: cannot share 1-1.4: no port of " + range + " is free"))
      << daemon_.log();
}

TEST_F(RuleSharesTest, TheUsersUnshareHoldsUntilTheDeviceIsUnplugged) {
  const unsigned short drivePort = testing_process::freeTcpPort();
  const unsigned short diskPort = testing_process::freeTcpPort();
  writeRules("share socket=1-1.3 port=" + std::to_string(drivePort) + "\n" +
             "share socket=1-1.4 port=" + std::to_string(diskPort) + "\n");
  daemon_.start();
  auto client = daemon_.connect();
  const brannic::Device drive = local("1-1.3", drivePort);
  // The drive stays plugged in, so its rule still matches while the user's choice stands against
  // it.
  EXPECT_EQ(client->exchange({withDevice("unshare", drive)}),
            Events{shared(drive, "Flash Drive", false)});

  const brannic::Device disk = local("1-1.4", diskPort);
  // Another device arriving must get its own share without bringing back the drive's.
  daemon_.plugIn("1-1.4", "Test Disk");
  EXPECT_EQ(client->exchange({}), (Events{plug("1-1.4", "Test Disk", true),
                                          info("1-1.4", "Test Disk"),
                                          shared(disk, "Test Disk", true)}));
  ::kill(::getpid(), SIGHUP);
  // Waiting for this line makes sure the list asked for next is the one after the reload. It
  // counts 0 shares although the disk is shared, as a share made by a rule is not in the state
  // file.
  EXPECT_TRUE(logged("reloaded the settings, 0 shares and 0 remote ports from " +
                     daemon_.statePath()))
      << daemon_.log();
  // The drive is absent: the user's unshare outlasts a reload of the very rule that would share
  // it.
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(disk, "Test Disk", true), message("shared_enumerated")}));

  daemon_.pullOut("1-1.3");
  // No end of a share is told, since the drive had none. Unplugging is what lifts the user's
  // unshare, so the same device is shared when it comes back.
  EXPECT_EQ(client->exchange({}), Events{plug("1-1.3", "Flash Drive", false)});
  daemon_.plugIn("1-1.3", "Flash Drive");
  EXPECT_EQ(client->exchange({}),
            (Events{plug("1-1.3", "Flash Drive", true), info("1-1.3", "Flash Drive"),
                    shared(drive, "Flash Drive", true)}));
}

TEST_F(RuleSharesTest, SighupEndsTheSharesTheRulesNoLongerGiveAndMakesTheNewOnes) {
  const unsigned short drivePort = testing_process::freeTcpPort();
  const unsigned short receiverPort = testing_process::freeTcpPort();
  const unsigned short serialPort = testing_process::freeTcpPort();
  writeRules("share socket=1-1.3 port=" + std::to_string(drivePort) + " nick=drive\n" +
             "share socket=1-1.2 port=" + std::to_string(receiverPort) + "\n");
  daemon_.start();
  auto client = daemon_.connect();
  brannic::Device drive = local("1-1.3", drivePort);
  drive.setDeviceNick("drive");
  const brannic::Device receiver = local("1-1.2", receiverPort);
  const brannic::Device serial = local("2-1", serialPort);

  // Three cases in one reload: the receiver is now ignored, the serial device gets its first rule,
  // and the drive keeps the same rule one line further down.
  writeRules("ignore socket=1-1.2\n"
             "share socket=1-1.3 port=" + std::to_string(drivePort) + " nick=drive\n" +
             "share socket=2-1 port=" + std::to_string(serialPort) + "\n");
  ::kill(::getpid(), SIGHUP);
  EXPECT_TRUE(logged("shared " + serial.asString(false) + " by rule " + rules_ + ":3"))
      << daemon_.log();
  EXPECT_TRUE(logged("reloaded the settings, 0 shares and 0 remote ports from " +
                     daemon_.statePath()));
  // The old share ends before the new one is made. Nothing is told of the drive: its rule moved
  // from the first line to the second but gives the same share, so that share is left running.
  EXPECT_EQ(client->exchange({}), (Events{shared(receiver, "Wireless Receiver", false),
                                          shared(serial, "USB device 1a86:7523", true)}));
  EXPECT_TRUE(logged("unshared " + receiver.asString(false) + ": the rules changed"));
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(drive, "Flash Drive", true),
                    shared(serial, "USB device 1a86:7523", true),
                    message("shared_enumerated")}));
}

TEST_F(RuleSharesTest, APasswordFileOpenToOthersIsReportedAndItsRuleSkipped) {
  const std::string open = daemon_.dir().file("open.password");
  const std::string closed = daemon_.dir().file("closed.password");
  testing_process::writeFile(open, "open sesame\n");
  testing_process::writeFile(closed, "closed sesame\n");
  ::chmod(open.c_str(), 0644);
  ::chmod(closed.c_str(), 0600);
  const unsigned short locked = testing_process::freeTcpPort();
  const unsigned short plain = testing_process::freeTcpPort();
  const unsigned short receiverPort = testing_process::freeTcpPort();
  // The first two rules are for the same socket with different ports. The first cannot be used
  // because of its password file, so the second decides, and the port in the resulting share shows
  // which one did.
  writeRules("share socket=1-1.3 port=" + std::to_string(locked) + " password-file=" + open +
             "\nshare socket=1-1.3 port=" + std::to_string(plain) +
             "\nshare socket=1-1.2 port=" + std::to_string(receiverPort) +
             " password-file=" + closed + "\n");
  daemon_.start();
  const std::string fault =
      rules_ + ":1: password file " + open + ": is open to group or others";
  EXPECT_TRUE(logged(fault)) << daemon_.log();
  auto client = daemon_.connect();
  brannic::Device receiver = local("1-1.2", receiverPort);
  // A rule with a readable password file gives a share that asks for authorization; the drive's
  // share, made by the rule without one, is expected without it.
  receiver.setAuthorization(true);
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(receiver, "Wireless Receiver", true),
                    shared(local("1-1.3", plain), "Flash Drive", true),
                    message("shared_enumerated")}));
  // Both passwords contain this word, so one search covers the refused file and the accepted one.
  EXPECT_EQ(daemon_.log().find("sesame"), std::string::npos);

  ::kill(::getpid(), SIGHUP);  // every load tells the fault again
  EXPECT_TRUE(testing_process::waitUntil([&] {
    const std::string log = daemon_.log();
    // The first and last places differ only if the fault is in the log at least twice: once from
    // the start and once from the reload.
    return log.find(fault) != log.rfind(fault);
  })) << daemon_.log();
}

TEST_F(RuleSharesTest, TheStateFileHoldsTheUsersSharesAndNoneOfTheRules) {
  const unsigned short drivePort = testing_process::freeTcpPort();
  writeRules("share socket=1-1.3 port=" + std::to_string(drivePort) + "\n" +
             "share socket=1-1.2 port=" + std::to_string(testing_process::freeTcpPort()) + "\n");
  daemon_.start();
  auto client = daemon_.connect();
  // No rule covers this device, so only the user's request can have shared it.
  const brannic::Device serial = local("2-1", testing_process::freeTcpPort());
  client->exchange({withDevice("share", serial)});
  // Two rule shares are running by now, yet only the one made by the client is saved.
  EXPECT_TRUE(savedShares({"2-1"})) << readWholeFile(daemon_.statePath()).value_or("");

  // Shared again by hand, the drive is the user's from now on.
  const brannic::Device drive = local("1-1.3", testing_process::freeTcpPort());
  // The port differs from the rule's, so the event shows that the user's share took the place of
  // the rule's. No separate end of the old share is told.
  EXPECT_EQ(client->exchange({withDevice("share", drive)}),
            Events{shared(drive, "Flash Drive", true)});
  // The drive comes first although it was shared last: the file is not in the order of the
  // requests.
  EXPECT_TRUE(savedShares({"1-1.3", "2-1"})) << readWholeFile(daemon_.statePath()).value_or("");
  // Stopping must not empty the file as the shares end, or the user's shares would be lost at the
  // next start.
  daemon_.stop();
  EXPECT_TRUE(savedShares({"1-1.3", "2-1"})) << readWholeFile(daemon_.statePath()).value_or("");
}

}  // namespace
}  // namespace lumaportd
