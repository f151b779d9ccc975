// Two real daemons on loopback, one sharing and one connecting, driven as a
// user drives them: through lumaportc, reading what it prints.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "two_daemons.h"
#include "wire_recorder.h"

namespace peer_test {
namespace {

using testing_process::readFile;

struct Mode {
  const char* name;
  const char* encrypt;
  const char* compress;
  const char* password;
  // Whether the device's bytes can be read on the wire: "yes", "no", or
  // "maybe" where compression may leave a first occurrence as it was.
  std::string readable;
};

class TransferTest : public TwoDaemonsTest, public ::testing::WithParamInterface<Mode> {};

// share → add (by host and port, through a recorder) → connect → the fake
// kernels carry each other's bytes → disconnect → the device is given back.
TEST_P(TransferTest, CarriesTheTrafficAndGivesTheDeviceBack) {
  const Mode& mode = GetParam();
  const std::string shared = share(mode.encrypt, mode.compress, mode.password);
  WireRecorder wire(sharePort);
  // Added by address alone: the client asks the server which device it is.
  client.console({"add", "127.0.0.1:" + std::to_string(wire.port())});
  const std::string device = remoteOf(shared, wire.port());
  ASSERT_TRUE(client.waitForEvent("disconnected " + device)) << client.events() << client.log();

  std::vector<std::string> connect{"connect", device};
  if (*mode.password) connect.push_back(mode.password);
  const ConsoleRun connecting = client.console(connect);
  EXPECT_EQ(connecting.status, 0) << connecting.err;
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << server.log();
  EXPECT_TRUE(exported());
  expectTrafficCarried();

  const bool seen = wire.recorded().find("fake usb traffic from") != std::string::npos;
  if (mode.readable != "maybe") {
    EXPECT_EQ(seen, mode.readable == "yes");
  }
  if (*mode.password) {
    EXPECT_EQ(wire.recorded().find(mode.password), std::string::npos);
  }

  EXPECT_EQ(client.console({"disconnect", device}).status, 0);
  EXPECT_TRUE(client.waitForEvent("disconnected " + device, 2)) << client.events();
  EXPECT_TRUE(server.waitForEvent("released " + shared)) << server.events() << server.log();
  EXPECT_FALSE(exported());
  EXPECT_FALSE(attached());
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferTest,
                         ::testing::Values(Mode{"plain", "n", "n", "", "yes"},
                                           Mode{"encrypted", "y", "n", "secret", "no"},
                                           Mode{"compressed", "n", "y", "", "maybe"},
                                           Mode{"both", "y", "y", "secret", "no"}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param.name;
                         });

TEST_F(TwoDaemonsTest, AWrongPasswordIsRefusedAndTheRightOneConnects) {
  share("n", "n", "secret");
  const std::string device = addExplored();
  client.console({"connect", device, "guess"});
  ASSERT_TRUE(client.waitForEvent("error: cannot connect to " + device + ": wrong password for " +
                                  kBusid))
      << client.events();
  EXPECT_TRUE(client.waitForEvent("disconnected " + device, 2)) << client.events();
  EXPECT_FALSE(exported());

  client.console({"connect", device, "secret"});
  EXPECT_TRUE(client.waitForEvent("connected " + device)) << client.events() << server.log();
}

TEST_F(TwoDaemonsTest, AServerWhoseKeyChangedIsRefusedUntilAddedAgain) {
  share("n", "n");
  const std::string device = addExplored();
  client.console({"connect_once", device});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events();
  client.console({"disconnect", device});
  ASSERT_TRUE(server.waitForEvent("released local:1-1.2@" + std::to_string(sharePort) +
                                  ",nick=office"));

  server.stop();
  std::filesystem::remove(std::filesystem::path(server.stateFile()).parent_path() / "host_key");
  server.start();
  client.console({"connect_once", device});
  ASSERT_TRUE(testing_process::waitUntil([&] {
    return client.events().find("error: ") != std::string::npos;
  })) << client.events();
  const std::string events = client.events();
  const std::string error = events.substr(events.find("error: "));
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  EXPECT_NE(error.find("SHA256:"), error.rfind("SHA256:")) << "both fingerprints: " << error;
  EXPECT_FALSE(exported());

  client.console({"rm", device});
  client.console({"add", device});
  client.console({"connect_once", device});
  EXPECT_TRUE(client.waitForEvent("connected " + device, 2)) << client.events();
}

// One client at a time: a second one is told who holds the device.
TEST_F(TwoDaemonsTest, ASecondClientIsToldTheDeviceIsInUse) {
  const std::string shared = share("n", "n");
  const std::string device = addExplored();
  client.console({"connect_once", device});
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events();

  PeerDaemon second("second");
  second.start();
  second.console({"add", device});
  second.console({"connect_once", device});
  EXPECT_TRUE(second.waitForEvent("error: cannot connect to " + device + ": " + kBusid +
                                  " is in use by 127.0.0.1"))
      << second.events();
  EXPECT_TRUE(second.waitForEvent("disconnected " + device, 2)) << second.events();
  EXPECT_TRUE(attached()) << "the first client keeps the device";
}

// A front-end that starts while a client holds the device hears who holds it
// in the listing, right after the share, and no longer once it let go.
TEST_F(TwoDaemonsTest, ALateFrontEndListsTheHolder) {
  const std::string shared = share("n", "n");
  const std::string device = addExplored();
  client.console({"connect_once", device});
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events();
  EXPECT_EQ(server.console({"ls", "shared"}).out,
            "shared " + shared + "\nacquired " + shared + "\n");

  client.console({"disconnect", device});
  ASSERT_TRUE(server.waitForEvent("released " + shared)) << server.events();
  EXPECT_EQ(server.console({"ls", "shared"}).out, "shared " + shared + "\n");
}

struct Outage {
  const char* name;
  const char* command;
  const char* after;  // what the client says once the server has gone
  int afterCount;     // how many times it has said that by then
  int connections;    // how many times it says "connected" in all
};

class ServerOutageTest : public TwoDaemonsTest, public ::testing::WithParamInterface<Outage> {};

// The server stops under a session: connect keeps trying and gets in again
// once the server is back; connect_once gives up.
TEST_P(ServerOutageTest, EndsOrResumesTheSession) {
  const std::string shared = share("n", "y");
  const std::string device = addExplored();
  client.console({GetParam().command, device});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events();
  server.stop();
  EXPECT_TRUE(client.waitForEvent(GetParam().after + device, GetParam().afterCount))
      << client.events();
  EXPECT_TRUE(testing_process::waitUntil([&] { return !attached(); }));
  EXPECT_FALSE(exported()) << "the server gives the device back as it stops\n" << server.log();

  server.start();
  EXPECT_TRUE(client.waitForEvent("connected " + device, GetParam().connections))
      << client.events();
  if (GetParam().connections == 2) {
    // The client, trying all along, may get in before the restarted server's
    // event watcher listens: the listing says who holds the device either way.
    const auto listsHolder = [&] {
      return server.console({"ls", "shared"}).out.find("acquired " + shared) != std::string::npos;
    };
    EXPECT_TRUE(testing_process::waitUntil(listsHolder)) << server.log();
    expectTrafficCarried();
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerOutageTest,
                         ::testing::Values(Outage{"connect", "connect", "reconnecting ", 1, 2},
                                           Outage{"connect_once", "connect_once",
                                                  "disconnected ", 2, 1}),
                         [](const ::testing::TestParamInfo<Outage>& info) {
                           return info.param.name;
                         });

// Unsharing the device, or unplugging it, ends its session on both sides.
TEST_F(TwoDaemonsTest, UnshareAndUnplugEndTheSession) {
  for (const std::string way : {"unshare", "unplug"}) {
    SCOPED_TRACE(way);
    const std::string shared = share("y", "n");
    const std::string device = addExplored();
    client.console({"connect_once", device});
    ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events();
    const int releases = way == "unshare" ? 1 : 2;
    if (way == "unshare") {
      EXPECT_EQ(server.console({"unshare", shared}).status, 0);
    } else {
      for (const char* entry : {"1-1.2", "1-1.2:1.0"})
        std::filesystem::remove_all(server.sysfs() + "/bus/usb/devices/" + entry);
      server.reload();
    }
    EXPECT_TRUE(server.waitForEvent("released " + shared, releases)) << server.events();
    EXPECT_TRUE(server.waitForEvent("unshared " + shared, releases)) << server.events();
    EXPECT_TRUE(client.waitForEvent("disconnected " + device, 2 * releases)) << client.events();
    EXPECT_FALSE(exported());
    EXPECT_TRUE(testing_process::waitUntil([&] { return !attached(); }));
    client.console({"rm", device});
  }
}

struct Tightening {
  const char* name;
  const char* encrypt;
  const char* password;
  std::string reason;  // in the server's log
};

class TighteningTest : public TwoDaemonsTest, public ::testing::WithParamInterface<Tightening> {};

// Sharing the device again with stricter settings drops a holder that no
// longer qualifies; a new description alone keeps it.
TEST_P(TighteningTest, DropsAHolderThatNoLongerQualifies) {
  const std::string shared = share("n", "n");
  const std::string device = addExplored();
  client.console({"connect_once", device});
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events();
  const std::string port = std::to_string(sharePort);
  EXPECT_EQ(server.console({"share", port, kBusid, "desk", "n", "n"}).status, 0);
  std::vector<std::string> stricter{"share", port, kBusid, "desk", GetParam().encrypt, "n"};
  if (*GetParam().password) stricter.push_back(GetParam().password);
  EXPECT_EQ(server.console(stricter).status, 0);

  const std::string dropped = "dropped 127.0.0.1 from " + kBusid + ": ";
  EXPECT_TRUE(testing_process::waitUntil([&] {
    return server.log().find(dropped + GetParam().reason) != std::string::npos;
  })) << server.log();
  EXPECT_EQ(server.log().find(dropped), server.log().rfind(dropped)) << server.log();
  EXPECT_TRUE(client.waitForEvent("disconnected " + device, 2)) << client.events();
  EXPECT_TRUE(testing_process::waitUntil([&] { return !exported() && !attached(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TighteningTest,
    ::testing::Values(Tightening{"password", "n", "secret", "the share now requires a password"},
                      Tightening{"encryption", "y", "", "the share now requires encryption"}),
    [](const ::testing::TestParamInfo<Tightening>& info) { return info.param.name; });

// A USB/IP client holds a share open to it; shared again with a password,
// the share is no longer open to USB/IP and drops it.
TEST_F(TwoDaemonsTest, AUsbipHolderIsDroppedWhenTheShareTakesAPassword) {
  const std::string device = server.sysfs() + "/bus/usb/devices/" + kBusid;
  // What a USB/IP listing reads of the device, beside what the fixture has.
  const std::pair<const char*, const char*> attributes[] = {
      {"busnum", "1"},           {"devnum", "7"},
      {"speed", "480"},          {"bDeviceClass", "00"},
      {"bDeviceSubClass", "00"}, {"bDeviceProtocol", "00"},
      {"bConfigurationValue", "1"}, {"bNumConfigurations", "1"}};
  for (const auto& [file, text] : attributes) {
    testing_process::writeFile(device + "/" + file, std::string(text) + "\n");
  }
  for (const char* interface : {":1.0", ":1.1"}) {
    for (const char* file : {"/bInterfaceClass", "/bInterfaceSubClass", "/bInterfaceProtocol"}) {
      testing_process::writeFile(device + interface + file, "00\n");
    }
  }
  server.stop();
  server.serveUsbip();
  server.start();
  const unsigned short usbipPort = server.usbipPort();
  const std::string shared = share("n", "n");
  const ConsoleRun explored =
      client.console({"explore", "127.0.0.1:" + std::to_string(usbipPort)});
  ASSERT_EQ(explored.out.rfind("remote ", 0), 0u) << explored.out << explored.err << server.log();
  const std::string remote = explored.out.substr(7, explored.out.size() - 8);
  client.console({"add", remote});
  client.console({"connect_once", remote});
  ASSERT_TRUE(server.waitForEvent("acquired " + shared)) << server.events() << client.log();

  server.console({"share", std::to_string(sharePort), kBusid, "office", "n", "n", "secret"});
  EXPECT_TRUE(testing_process::waitUntil([&] {
    return server.log().find("dropped 127.0.0.1 from " + kBusid +
                             ": the share is no longer open to USB/IP") != std::string::npos;
  })) << server.log();
  EXPECT_TRUE(client.waitForEvent("disconnected " + remote, 2)) << client.events();
}

struct ClientEnd {
  const char* name;
  bool crash;
};

class ClientRestartTest : public TwoDaemonsTest,
                          public ::testing::WithParamInterface<ClientEnd> {};

// A client stopped or killed under `connect` connects again when it starts;
// after a crash it first detaches what the dead daemon left attached. The
// session of a crashed client waits on the server for a resumption that
// cannot come, until the client attaches anew.
TEST_P(ClientRestartTest, ConnectsAgain) {
  const std::string shared = share("n", "n", "secret");
  const std::string device = addExplored();
  client.console({"connect", device, "secret"});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events();
  if (GetParam().crash) {
    client.crash();
    EXPECT_TRUE(attached()) << "a crashed daemon detaches nothing";
  } else {
    client.stop();
    EXPECT_FALSE(attached());
    EXPECT_TRUE(server.waitForEvent("released " + shared)) << server.events();
  }

  client.start();
  EXPECT_TRUE(server.waitForEvent("released " + shared)) << server.events();
  EXPECT_TRUE(listedConnected(device)) << client.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared, 2)) << server.events();
  expectTrafficCarried();
  if (GetParam().crash) {
    EXPECT_NE(client.log().find("detached the device an earlier run left on virtual port 0"), std::string::npos) << client.log();
    EXPECT_NE(server.log().find("its client attached anew instead of resuming the session"),
              std::string::npos)
        << server.log();
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ClientRestartTest,
                         ::testing::Values(ClientEnd{"stopped", false}, ClientEnd{"killed", true}),
                         [](const ::testing::TestParamInfo<ClientEnd>& info) {
                           return info.param.name;
                         });

// Once the server remembers the client's key, the client keeps no password:
// it connects again by key after a restart or an unplugged device, until the
// share's password changes.
TEST_F(TwoDaemonsTest, AClientKnownByKeyKeepsNoPassword) {
  const std::string shared = share("n", "n", "secret");
  const std::string device = addExplored();
  client.console({"connect", device, "secret"});
  ASSERT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  EXPECT_TRUE(testing_process::waitUntil([&] {
    return readFile(client.stateFile()).find(R"("by_key": true)") != std::string::npos;
  })) << readFile(client.stateFile());
  EXPECT_EQ(readFile(client.stateFile()).find("secret"), std::string::npos);
  EXPECT_TRUE(testing_process::waitUntil([&] {
    return readFile(server.stateFile()).find("allowed_keys") != std::string::npos;
  })) << readFile(server.stateFile());

  client.stop();
  ASSERT_TRUE(server.waitForEvent("released " + shared)) << server.events();
  client.start();
  EXPECT_TRUE(listedConnected(device)) << client.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared, 2)) << server.events();
  EXPECT_NE(server.log().find("proved the remembered key"), std::string::npos) << server.log();

  // Unplugged, plugged in and shared again with the same password: still known.
  const std::string devices = "/bus/usb/devices/";
  const std::vector<std::string> entries{"1-1.2", "1-1.2:1.0"};
  for (const std::string& entry : entries) {
    std::filesystem::remove_all(server.sysfs() + devices + entry);
  }
  server.reload();
  ASSERT_TRUE(server.waitForEvent("unshared " + shared)) << server.events();
  for (const std::string& entry : entries) {
    std::filesystem::copy(LUMAPORT_FIXTURE_SYSFS + devices + entry,
                          server.sysfs() + devices + entry,
                          std::filesystem::copy_options::recursive);
  }
  server.reload();
  const std::vector<std::string> reshare{
      "share", std::to_string(sharePort), kBusid, "office", "n", "n", "secret"};
  EXPECT_TRUE(testing_process::waitUntil([&] { return server.console(reshare).status == 0; }))
      << server.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + shared, 3)) << server.events() << client.log();

  // A new password makes the share forget every key and drops its holder,
  // which tries its key again, is refused, and asks for the password.
  const ConsoleRun changed = server.console(
      {"share", std::to_string(sharePort), kBusid, "office", "n", "n", "changed"});
  EXPECT_EQ(changed.out, "released " + shared + "\nshared " + shared + "\n") << changed.err;
  EXPECT_TRUE(client.waitForEvent(
      "error: cannot connect to " + device +
      ": the server no longer remembers this daemon's key; the password is needed again"))
      << client.events() << server.log();
  EXPECT_TRUE(client.waitForEvent("authorization is required for device '" + device + "'"))
      << client.events();
  EXPECT_FALSE(exported());
  EXPECT_EQ(client.console({"ls", "remote"}).out, "reconnecting " + device + "\n");
  client.console({"connect", device, "changed"});
  EXPECT_TRUE(server.waitForEvent("acquired " + shared, 4)) << server.events() << client.log();
}

// A reverse share: the client waits on a callback port, the server dials it.
TEST_F(TwoDaemonsTest, AReverseShareReachesTheCallbackServer) {
  const unsigned short callback = testing_process::freeTcpPort();
  addedDevice(client.console({"add", std::to_string(callback)}));
  const ConsoleRun shared = server.console(
      {"share", "127.0.0.1:" + std::to_string(callback), kBusid, "office", "y", "y"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  const std::string local = shared.out.substr(7, shared.out.size() - 8);
  // The server's first call names the device behind the callback port.
  const std::string device = "remote:127.0.0.1:" + std::to_string(callback) +
                             "/usb1/port1.2,enc,comp,reverse=*,nick=office";
  ASSERT_TRUE(client.waitForEvent("disconnected " + device)) << client.events() << server.log();

  client.console({"connect", device});
  EXPECT_TRUE(client.waitForEvent("connected " + device)) << client.events() << client.log();
  EXPECT_TRUE(server.waitForEvent("acquired " + local)) << server.events() << server.log();
  expectTrafficCarried();
}

}  // namespace
}  // namespace peer_test
