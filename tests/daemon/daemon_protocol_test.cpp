// The real daemon on the fixture tree, driven over its socket: the exact
// events each request gives, to the asker and to the other front-ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <filesystem>
#include <memory>

#include <lumaport/version.h>

#include "daemon_process.h"
#include "port_holder.h"
#include "process.h"
#include "sharing/password_hash.h"
#include "peer/tcp_listener_factory.h"
#include "sysfs_tree.h"
#include "state/atomic_file.h"
#include "temp_dir.h"
#include "wire/device_json.h"
#include "wire/protocol.h"
#include "wire_client.h"

namespace lumaportd {
namespace {

using test::message;
using wire::Message;
using Events = std::vector<Message>;

// Each test gets its own daemon, socket, state file and log in a temporary directory. The tests
// speak the wire protocol through connect() and look at the outcome from three sides: events
// received, savedState() and the log. restart() brings up a new daemon on the same state file,
// which is how persistence is tested.
class DaemonProtocolTest : public testing::Test {
 protected:
  void SetUp() override { restart(); }

  void restart() {
    // The old daemon has to be stopped and reaped before the new one is constructed. With a plain
    // assignment the new process would start first, while the old one still holds the socket and
    // may still write the state file.
    daemon_.reset();
    daemon_ = std::make_unique<test::DaemonProcess>(
        socket_, test::DaemonProcess::standard(socket_, test::basicSysfs(), state_), log_);
    ASSERT_TRUE(daemon_->running()) << daemon_->log();
  }

  std::unique_ptr<test::WireClient> connect() {
    auto client = std::make_unique<test::WireClient>(socket_);
    // The daemon accepts no request before a hello, so tests that want an ordinary front-end start
    // here. Those that check the greeting or a bad first message build a WireClient directly.
    client->sendHello();
    return client;
  }

  nlohmann::json savedState() {
    // A state file that does not exist yet reads as an empty object. Indexing a missing key then
    // gives null, whose size is 0, so the polling conditions below can run before the first save.
    return nlohmann::json::parse(readWholeFile(state_).value_or("{}"));
  }

  // Must stay the first member: the socket, state and log paths are made from it during
  // initialisation.
  test::TempDir dir_;
  std::string socket_ = dir_.file("lumaportd.sock");
  std::string state_ = dir_.file("state.json");
  std::string log_ = dir_.file("lumaportd.log");
  std::unique_ptr<test::DaemonProcess> daemon_;
};

Message withDevice(const char* type, const brannic::Device& device) {
  // The `true` puts the password into the JSON, as a request needs it. The events expected from
  // the daemon are built with `false`.
  return {{"type", type}, {"device", wire::deviceToJson(device, true)}};
}

Message shared(const brannic::Device& device, bool flag, const char* name) {
  // The round trip through JSON without the password leaves only what the wire carries, so the
  // expected event compares equal to a received one. The name is set afterwards because the daemon
  // fills it in from the USB tree; the asker does not send it.
  brannic::Device expected = wire::deviceFromJson(wire::deviceToJson(device, false));
  expected.setDeviceName(name);
  return {{"type", "local_share"}, {"device", wire::deviceToJson(expected, false)},
          {"flag", flag}};
}

Message error(const std::string& text) { return {{"type", "error"}, {"text", text}}; }

Message remoteState(const brannic::Device& device) {
  return {{"type", "remote_state"}, {"device", wire::deviceToJson(device, false)},
          {"state", "disconnected"}};
}

// Hub and port are the same for every remote device made here, so the host and the TCP port are
// what tells two of them apart.
brannic::Device remote(const char* host, unsigned short port, const char* nick = "") {
  brannic::Device device(host, "", port, "usb1", "port1.2");
  device.setDeviceNick(nick);
  return device;
}

TEST_F(DaemonProtocolTest, GreetsWithProtocolAndVersion) {
  test::WireClient client(socket_);
  // The daemon speaks first: its hello is there before the client has sent anything.
  EXPECT_EQ(client.daemonHello(),
            Message({{"type", "hello"}, {"protocol", 1}, {"version", LUMAPORT_VERSION}}));
  client.sendHello();
  client.send(message("get_version"));
  EXPECT_EQ(client.next(),
            Message({{"type", "version"}, {"version", "lumaportd " LUMAPORT_VERSION}}));
}

TEST_F(DaemonProtocolTest, EnumLocalGivesPlugsAndInfosOfTheFixtureTree) {
  auto client = connect();
  // Hubs give a plug event with their number of ports and no info; other devices give 0 ports and
  // an info event right after the plug. Ids are decimal on the wire but hex in the fallback name:
  // 6790 and 29987 are 1a86 and 7523, used because that device has neither a product nor a
  // manufacturer string. The closing event tells the asker that the list is complete.
  Events expected = {
      Message::parse(R"({"type":"local_plug","devname":"1-1","ports":4,"name":"USB2.0 Hub","flag":true})"),
      Message::parse(R"({"type":"local_plug","devname":"1-1.2","ports":0,"name":"Wireless Receiver","flag":true})"),
      Message::parse(R"({"type":"local_info","devname":"1-1.2","info":{"vendor_id":1133,"product_id":50475,"bcd_device":4625,"product":"Wireless Receiver","manufacturer":"Acme","serial":""}})"),
      Message::parse(R"({"type":"local_plug","devname":"1-1.3","ports":0,"name":"Flash Drive","flag":true})"),
      Message::parse(R"({"type":"local_info","devname":"1-1.3","info":{"vendor_id":1921,"product_id":21889,"bcd_device":256,"product":"Flash Drive","manufacturer":"Acme Storage","serial":"4C530001"}})"),
      Message::parse(R"({"type":"local_plug","devname":"2-1","ports":0,"name":"USB device 1a86:7523","flag":true})"),
      Message::parse(R"({"type":"local_info","devname":"2-1","info":{"vendor_id":6790,"product_id":29987,"bcd_device":612,"product":"","manufacturer":"","serial":""}})"),
      Message::parse(R"({"type":"local_plug","devname":"usb1","ports":4,"name":"EHCI Host Controller","flag":true})"),
      message("local_enumerated"),
  };
  EXPECT_EQ(client->exchange({message("enum_local")}), expected);
}

TEST_F(DaemonProtocolTest, ShareAndUnshareAreBroadcastWithoutThePassword) {
  auto asker = connect();
  auto other = connect();
  brannic::Device device("", testing_process::freeTcpPort(), "1-1.2");
  device.setDeviceNick("desk receiver");
  device.setEncryption(true);
  device.setPassword("never-sent-back");

  // Asker and other front-end get the same event. Comparing whole messages also shows that the
  // password is not in it.
  EXPECT_EQ(asker->exchange({withDevice("share", device)}),
            Events{shared(device, true, "Wireless Receiver")});
  EXPECT_EQ(other->exchange({}), Events{shared(device, true, "Wireless Receiver")});
  EXPECT_EQ(other->exchange({message("enum_shared")}),
            (Events{shared(device, true, "Wireless Receiver"), message("shared_enumerated")}));
  // The list requested by the other front-end is an answer to it alone, so nothing may be waiting
  // here.
  EXPECT_EQ(asker->exchange({}), Events{});

  EXPECT_EQ(other->exchange({withDevice("unshare", device)}),
            Events{shared(device, false, "Wireless Receiver")});
  EXPECT_EQ(asker->exchange({}), Events{shared(device, false, "Wireless Receiver")});
  EXPECT_EQ(asker->exchange({message("enum_shared")}), Events{message("shared_enumerated")});
  EXPECT_EQ(daemon_->log().find("never-sent-back"), std::string::npos);
}

TEST_F(DaemonProtocolTest, RefusedSharesAnswerOnlyTheAskerWithTheReason) {
  auto asker = connect();
  auto other = connect();
  // One holder occupies a port on loopback only, the other on any address. Both must make the
  // share fail, and both stay open until the test ends.
  test::PortHolder loopback(true);
  test::PortHolder any(false);
  const unsigned short port = testing_process::freeTcpPort();
  const std::string taken = ": Address already in use";
  struct Case {
    brannic::Device device;
    std::string text;
  } cases[] = {
      {brannic::Device("", port, "4-2"), "cannot share 4-2: no such USB device"},
      {brannic::Device("", port, "1-1"), "cannot share 1-1: it is a hub"},
      {brannic::Device("", loopback.port(), "1-1.2"),
       "cannot share 1-1.2 on TCP port " + std::to_string(loopback.port()) + taken},
      {brannic::Device("", any.port(), "1-1.2"),
       "cannot share 1-1.2 on TCP port " + std::to_string(any.port()) + taken},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asker->exchange({withDevice("share", c.device)}), Events{error(c.text)});
  }
  // A single event proves two things: no refusal was passed on to this front-end, and none of the
  // failed requests left a share behind.
  EXPECT_EQ(other->exchange({message("enum_shared")}), Events{message("shared_enumerated")});
}

TEST_F(DaemonProtocolTest, UnshareAllAndDisconnectClient) {
  auto client = connect();
  brannic::Device drive("", testing_process::freeTcpPort(), "1-1.3");
  brannic::Device receiver("", testing_process::freeTcpPort(), "1-1.2");
  client->exchange({withDevice("share", drive), withDevice("share", receiver)});

  // The receiver is shared but unused at this point, which gives a different error from a device
  // that is not shared, checked after unshare_all.
  EXPECT_EQ(client->exchange({withDevice("disconnect_client", receiver)}),
            Events{error("no client is using " + receiver.asString(false))});
  // The drive was shared first, yet the receiver is reported first: the order follows the device
  // name, 1-1.2 before 1-1.3, and not the order of sharing.
  EXPECT_EQ(client->exchange({message("unshare_all")}),
            (Events{shared(receiver, false, "Wireless Receiver"),
                    shared(drive, false, "Flash Drive")}));
  EXPECT_EQ(client->exchange({withDevice("unshare", drive)}),
            Events{error("cannot unshare 1-1.3: it is not shared")});
  EXPECT_EQ(client->exchange({withDevice("disconnect_client", drive)}),
            Events{error("cannot disconnect the client of 1-1.3: it is not shared")});
}

TEST_F(DaemonProtocolTest, RemotePortsAreAddedReplacedListedAndDeleted) {
  auto asker = connect();
  auto other = connect();
  brannic::Device scanner = remote("192.0.2.7", 3240, "scanner");
  brannic::Device printer = remote("fe80::1", 3241);
  EXPECT_EQ(asker->exchange({withDevice("remote_add", scanner), withDevice("remote_add", printer)}),
            (Events{remoteState(scanner), remoteState(printer)}));
  EXPECT_EQ(other->exchange({}), (Events{remoteState(scanner), remoteState(printer)}));

  brannic::Device renamed = remote("192.0.2.7", 3240, "big scanner");
  asker->exchange({withDevice("remote_add", renamed)});
  // The renamed port appears twice: once as the broadcast of its replacement, still waiting
  // unread, and once in the list asked for. The list holds two ports and not three, so adding the
  // same address again replaces the entry.
  EXPECT_EQ(other->exchange({message("enum_remote")}),
            (Events{remoteState(renamed), remoteState(renamed), remoteState(printer),
                    message("remote_enumerated")}));

  // The request carries no nick, but the port is found by its address. The event describes the
  // stored device, with the nick of the replacement.
  EXPECT_EQ(asker->exchange({withDevice("remote_delete", remote("192.0.2.7", 3240))}),
            (Events{{{"type", "remote_deleted"}, {"device", wire::deviceToJson(renamed, false)}}}));
  EXPECT_EQ(asker->exchange({withDevice("remote_delete", scanner)}),
            Events{error("cannot delete " + scanner.asString(false) + ": no such remote port")});
  // This constructor makes a local device, so the request is well formed but names something that
  // cannot be a remote port.
  EXPECT_EQ(asker->exchange({withDevice("remote_add", brannic::Device("", 3240, "1-1.2"))}),
            Events{error("cannot add local:1-1.2@3240: not a remote port")});
  EXPECT_EQ(asker->exchange({message("enum_remote")}),
            (Events{remoteState(printer), message("remote_enumerated")}));
}

TEST_F(DaemonProtocolTest, SavedStateComesBackAfterARestart) {
  auto client = connect();
  brannic::Device locked = remote("192.0.2.7", 3240, "scanner");
  locked.setPassword("remote-secret");
  client->exchange({withDevice("remote_add", locked),
                    {{"type", "set_loglevel"}, {"level", 7}},
                    {{"type", "set_compression"}, {"ratio", true}},
                    message("save")});
  // The saved file must not show the password in clear, although it was sent with the port.
  EXPECT_EQ(readWholeFile(state_).value_or("").find("remote-secret"), std::string::npos);
  client.reset();
  restart();

  client = connect();
  // The password is not part of what the daemon sends back, so the expected device is reduced to
  // its wire form first.
  brannic::Device expected = wire::deviceFromJson(wire::deviceToJson(locked, false));
  EXPECT_EQ(client->exchange({message("enum_remote"), message("get_loglevel"),
                              message("get_compression")}),
            (Events{remoteState(expected), message("remote_enumerated"),
                    {{"type", "loglevel"}, {"level", 7}},
                    {{"type", "compression"}, {"ratio", true}}}));
}

TEST_F(DaemonProtocolTest, ReloadTakesTheSavedListBackAndTellsEveryone) {
  auto asker = connect();
  auto other = connect();
  brannic::Device kept = remote("192.0.2.7", 3240);
  brannic::Device unsaved = remote("192.0.2.8", 3240);
  asker->exchange({withDevice("remote_add", kept), withDevice("remote_add", unsaved)});
  // Takes the two add events off the queue, so that what this front-end reads later comes from the
  // reload alone.
  other->exchange({});
  // Every change is saved; an administrator's edit then drops one port.
  ASSERT_TRUE(testing_process::waitUntil([&] { return savedState()["remotes"].size() == 2; }));
  nlohmann::json state = savedState();
  // Index 1 is the second port added, 192.0.2.8. The edit goes in as a whole new file, so the
  // daemon cannot read a half-written one.
  state["remotes"].erase(1);
  replaceFile(state_, state.dump());
  // The port that is gone is reported first, and then the remaining one is announced again
  // although it did not change.
  const Events told = {{{"type", "remote_deleted"}, {"device", wire::deviceToJson(unsaved, false)}},
                       remoteState(kept)};
  EXPECT_EQ(asker->exchange({message("reload")}), told);
  EXPECT_EQ(other->exchange({}), told);
  EXPECT_NE(daemon_->log().find("reloaded the settings, 0 shares and 1 remote ports"),
            std::string::npos);
}

TEST_F(DaemonProtocolTest, LogLevelIsReadSetAndChecked) {
  auto client = connect();
  auto level = [](int value) { return Message({{"type", "loglevel"}, {"level", value}}); };
  EXPECT_EQ(client->exchange({message("get_loglevel")}), Events{level(5)});
  EXPECT_EQ(client->exchange({{{"type", "set_loglevel"}, {"level", 0}}}), Events{level(0)});
  EXPECT_EQ(client->exchange({{{"type", "set_loglevel"}, {"level", 7}}}), Events{level(7)});
  // The values just outside both ends of 0 to 7, and one far off. Each is refused with an error,
  // and the level set before stays in force, as the last exchange shows.
  for (int bad : {8, -1, 100}) {
    EXPECT_EQ(client->exchange({{{"type", "set_loglevel"}, {"level", bad}}}),
              Events{error("invalid log level " + std::to_string(bad) + ": it must be 0 to 7")});
  }
  EXPECT_EQ(client->exchange({message("get_loglevel")}), Events{level(7)});
}

TEST_F(DaemonProtocolTest, CompressionHintIsBroadcast) {
  auto asker = connect();
  auto other = connect();
  const Message ratio = {{"type", "compression"}, {"ratio", true}};
  EXPECT_EQ(asker->exchange({message("get_compression")}),
            (Events{{{"type", "compression"}, {"ratio", false}}}));
  EXPECT_EQ(asker->exchange({{{"type", "set_compression"}, {"ratio", true}}}), Events{ratio});
  EXPECT_EQ(other->exchange({}), Events{ratio});
  EXPECT_EQ(other->exchange({message("get_compression")}), Events{ratio});
}

TEST_F(DaemonProtocolTest, RemoteRequestsOnUnknownPortsAndHostsAreRefused) {
  auto client = connect();
  brannic::Device port = remote("192.0.2.7", 3240);
  const std::string text = port.asString(false);
  // A connect request carries a flag besides the device. Without it the request could be refused
  // for its form, before the daemon looks for the port.
  Message connectRequest = withDevice("remote_connect", port);
  connectRequest["flag"] = true;
  EXPECT_EQ(client->exchange({connectRequest, withDevice("remote_disconnect", port),
                              withDevice("remote_delete", port)}),
            (Events{error("cannot connect to " + text + ": no such remote port; add it first"),
                    error("cannot disconnect " + text + ": it is not connected"),
                    error("cannot delete " + text + ": no such remote port")}));
  // Nothing listens there: the answer comes once the connection is refused.
  const std::string host = "127.0.0.1:" + std::to_string(testing_process::freeTcpPort());
  // send() and next() are used because the answer depends on a connection attempt outside the
  // daemon's loop of requests. next() waits for that event, however late it comes.
  client->send({{"type", "find_server_devices"}, {"host", host}});
  EXPECT_EQ(client->next(), error("cannot explore " + host + ": Connection refused"));
}

TEST_F(DaemonProtocolTest, SharesComeBackAfterARestartWithTheirPasswordOnlyHashed) {
  auto client = connect();
  const std::string secret = "Pa55-w0rd;never-in-clear";
  brannic::Device drive("", testing_process::freeTcpPort(), "1-1.3");
  drive.setDeviceNick("backup drive");
  drive.setCompression(true);
  drive.setPassword(secret);
  brannic::Device receiver("", testing_process::freeTcpPort(), "1-1.2");
  // The log level goes to 7 before the password is sent, so the search of the log for the secret
  // covers the most detailed output.
  client->exchange({{{"type", "set_loglevel"}, {"level", 7}},
                    withDevice("share", drive), withDevice("share", receiver)});
  // The password is hashed on a worker; the state is saved once it is.
  std::string saved;
  // The last content read is kept in `saved`, both for the failure message and for comparing the
  // hash after the restart. The $argon2id$ prefix shows that a hash was stored.
  EXPECT_TRUE(testing_process::waitUntil([&] {
    saved = readWholeFile(state_).value_or("");
    return saved.find("\"password_hash\": \"$argon2id$") != std::string::npos;
  })) << saved;
  client.reset();
  restart();

  client = connect();
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(receiver, true, "Wireless Receiver"), shared(drive, true, "Flash Drive"),
                    message("shared_enumerated")}));
  // Sharing again with authorization and no password keeps the stored hash.
  brannic::Device renamed = drive;
  renamed.setPassword("");
  renamed.setAuthorization(true);
  renamed.setDeviceNick("old drive");
  client->exchange({withDevice("share", renamed), message("save")});
  EXPECT_EQ(savedState()["shares"][0]["password_hash"],
            nlohmann::json::parse(saved)["shares"][0]["password_hash"]);
  // The secret must be missing from the file after the second save, from the one before the
  // restart, and from the log.
  for (const std::string& text : {readWholeFile(state_).value_or(""), saved, daemon_->log()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_NE(daemon_->log().find("shared local:1-1.3@"), std::string::npos) << daemon_->log();
}

// Passwords are hashed on workers: the loop answers everyone meanwhile.
TEST_F(DaemonProtocolTest, AnswersOtherFrontEndsWhileAPasswordIsHashed) {
  // Sixteen hashes on two workers take a second of both cores or more: long
  // enough that even a busy machine answers the other front-end first.
  test::SysfsTree tree;
  // The fixture tree has too few devices to keep the hashing busy, so this test plugs sixteen
  // drives of its own and starts a daemon on that tree.
  std::vector<std::string> devnames;
  for (int n = 1; n <= 16; ++n) {
    devnames.push_back("3-" + std::to_string(n));
    tree.plug(devnames.back(), "Drive " + std::to_string(n));
  }
  daemon_.reset();
  daemon_ = std::make_unique<test::DaemonProcess>(
      socket_, test::DaemonProcess::standard(socket_, tree.root(), state_), log_);
  ASSERT_TRUE(daemon_->running()) << daemon_->log();

  auto sharer = connect();
  auto other = connect();
  for (const std::string& devname : devnames) {
    brannic::Device device("", testing_process::freeTcpPort(), devname);
    device.setPassword("a fairly long secret");
    // send() does not wait for the answer, so all sixteen requests are on their way before the
    // other front-end asks.
    sharer->send(withDevice("share", device));
  }
  // Each share is answered at once; its hash is made, and the share saved,
  // later. The other front-end's version is answered meanwhile: not all of
  // the shares are saved yet when it comes.
  other->exchange({});
  // The default covers a state file that has no shares yet. Had the loop waited for the hashes,
  // all sixteen would be saved by now and the comparison would fail.
  EXPECT_LT(savedState().value("shares", nlohmann::json::array()).size(), devnames.size());
  // Hashing runs at a low priority: on a loaded machine it takes its time.
  EXPECT_TRUE(testing_process::waitUntil(
      [&] { return savedState()["shares"].size() == devnames.size(); },
      std::chrono::minutes(2)))
      << readWholeFile(state_).value_or("") << daemon_->log();
}

// A stop that comes while a password is hashed waits for the hash: the
// state file holds it, never the password, and the share comes back.
TEST_F(DaemonProtocolTest, AStopDuringHashingSavesTheHash) {
  auto client = connect();
  const std::string secret = "stop-me-while-hashing";
  brannic::Device drive("", testing_process::freeTcpPort(), "1-1.3");
  drive.setPassword(secret);
  client->send(withDevice("share", drive));
  // Sent directly behind the share, so the stop reaches the daemon while the hash is still being
  // made.
  client->send(message("stop"));
  EXPECT_TRUE(client->closedByDaemon());
  // The state file is final only once the process has exited, so everything read from it comes
  // after this wait.
  EXPECT_EQ(daemon_->wait(), 0);
  const std::string saved = readWholeFile(state_).value_or("");
  EXPECT_EQ(saved.find(secret), std::string::npos);
  ASSERT_EQ(savedState()["shares"].size(), 1u) << saved;
  // Checks that the stored value really belongs to this password and is not just some text in the
  // hash field.
  EXPECT_TRUE(verifyPassword(savedState()["shares"][0]["password_hash"], secret)) << saved;
  restart();
  client = connect();
  EXPECT_EQ(client->exchange({message("enum_shared")}),
            (Events{shared(drive, true, "Flash Drive"), message("shared_enumerated")}));
}

TEST_F(DaemonProtocolTest, AShareWhosePortIsTakenWaitsAfterARestart) {
  test::PortHolder holder(false);
  const unsigned short port = holder.port();
  auto client = connect();
  // The share is made on a free port first, because a request for the held one would be refused
  // and nothing would be saved.
  client->exchange({withDevice("share", brannic::Device("", testing_process::freeTcpPort(), "1-1.2"))});
  client.reset();
  // The daemon saves its state when it stops, so it has to be gone before the file is edited, or
  // that save would overwrite the edit.
  daemon_.reset();
  // The state file names the held port, as after another program took it.
  nlohmann::json state = savedState();
  state["shares"][0]["device"]["port"] = port;
  replaceFile(state_, state.dump());
  restart();

  client = connect();
  // The share cannot be opened, so it is not listed as shared. It is not forgotten either: the log
  // tells why it waits.
  EXPECT_EQ(client->exchange({message("enum_shared")}), Events{message("shared_enumerated")});
  EXPECT_NE(daemon_->log().find("the share of 1-1.2 waits for its device: cannot share 1-1.2 on "
                                "TCP port " + std::to_string(port) + ": Address already in use"),
            std::string::npos)
      << daemon_->log();
  client->exchange({message("save")});
  // Saving must write the waiting share out again with the port it wants. A save of the active
  // shares alone would lose it.
  EXPECT_TRUE(testing_process::waitUntil(
      [&] { return savedState()["shares"][0]["device"]["port"] == port; }))
      << readWholeFile(state_).value_or("");
}

// The two ways to reload: a front-end's request and SIGHUP.
struct Reload {
  const char* name;
  std::function<void(test::WireClient&, test::DaemonProcess&)> ask;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReloadTest : public DaemonProtocolTest, public testing::WithParamInterface<Reload> {};

TEST_P(ReloadTest, TakesTheFileBackAndKeepsTheFrontEnds) {
  auto asker = connect();
  auto other = connect();
  brannic::Device receiver("", testing_process::freeTcpPort(), "1-1.2");
  asker->exchange({withDevice("share", receiver)});
  // Empties the queue of the share event, so the first event read after the reload is the one the
  // reload caused.
  other->exchange({});
  // The state is written off the loop; the edit below comes after it.
  ASSERT_TRUE(testing_process::waitUntil([&] { return savedState()["shares"].size() == 1; }));
  // An administrator's edit: another log level, the share gone.
  nlohmann::json state = savedState();
  state["loglevel"] = 6;
  state["shares"] = nlohmann::json::array();
  replaceFile(state_, state.dump());

  GetParam().ask(*asker, *daemon_);
  const Events told = {shared(receiver, false, "Wireless Receiver")};
  // A signal is handled at a time the test cannot know. Waiting for this event makes sure the
  // reload has happened before the log level is asked for.
  EXPECT_EQ(other->next(), told[0]);
  EXPECT_EQ(other->exchange({message("get_loglevel")}),
            (Events{{{"type", "loglevel"}, {"level", 6}}}));
  // The asker gets the unshare event and nothing more: the changed log level takes effect without
  // being announced.
  EXPECT_EQ(asker->exchange({}), told);
  EXPECT_EQ(asker->exchange({message("enum_shared")}), Events{message("shared_enumerated")});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReloadTest,
    testing::Values(Reload{"Request", [](test::WireClient& client, test::DaemonProcess&) {
                             client.send(message("reload"));
                           }},
                    Reload{"Sighup", [](test::WireClient&, test::DaemonProcess& daemon) {
                             daemon.signal(SIGHUP);
                           }}),
    [](const testing::TestParamInfo<Reload>& info) { return info.param.name; });

// The two ways to stop: a front-end's request and SIGTERM.
class StopTest : public DaemonProtocolTest, public testing::WithParamInterface<Reload> {};

TEST_P(StopTest, SavesTheStateClosesTheListenersRemovesTheSocketAndExits) {
  auto client = connect();
  const unsigned short port = testing_process::freeTcpPort();
  client->exchange({withDevice("remote_add", remote("192.0.2.7", 3240)),
                    withDevice("share", brannic::Device("", port, "1-1.2"))});
  GetParam().ask(*client, *daemon_);
  // The connection closing is the first sign of the stop, but the socket file and the state are
  // checked only after wait(), when the process is gone.
  EXPECT_TRUE(client->closedByDaemon());
  EXPECT_EQ(daemon_->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_));
  const nlohmann::json state = savedState();
  EXPECT_EQ(state["remotes"][0]["host"], "192.0.2.7");
  EXPECT_EQ(state["shares"][0]["device"]["port"], port);
  boost::asio::io_context io;
  Logger logger(nullptr);
  ConnectionGate gate(GateLimits(), logger);
  // Listening on the shared port from the test itself succeeds only when the daemon has released
  // it; a port still taken would make listen() throw.
  EXPECT_NO_THROW(TcpListenerFactory(io, gate).listen("", port, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StopTest,
    testing::Values(Reload{"Request", [](test::WireClient& client, test::DaemonProcess&) {
                             client.send(message("stop"));
                           }},
                    Reload{"Sigterm", [](test::WireClient&, test::DaemonProcess& daemon) {
                             daemon.signal(SIGTERM);
                           }}),
    [](const testing::TestParamInfo<Reload>& info) { return info.param.name; });

TEST_F(DaemonProtocolTest, ARequestSentJustBeforeHangingUpIsStillCarriedOut) {
  // The daemon's hello may meet a closed socket; the stop must still happen.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // A plain socket is used because the test must hang up without reading. The address is zeroed
  // and the copy stops one byte short, so the path stays terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Both frames go out in one write before the close, so the daemon finds the stop already queued
  // behind the hello when it sees the hang-up.
  const std::string frames = wire::encodeFrame({{"type", "hello"}, {"protocol", 1}}) +
                             wire::encodeFrame(message("stop"));
  ASSERT_EQ(::write(fd, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  ::close(fd);
  EXPECT_EQ(daemon_->wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(DaemonProtocolTest, AFrontEndThatStopsReadingIsDroppedAndTheOthersAreServed) {
  auto stalled = connect();
  // A hundred remote ports with long nicks: each enum_remote then asks for
  // about 130 kB of events, and none of them are read.
  std::vector<Message> adds;
  // Different TCP ports, 3000 to 3099, make these a hundred separate entries; with one port they
  // would replace each other and the list would stay short.
  for (int i = 0; i < 100; ++i) {
    adds.push_back(withDevice("remote_add", remote("192.0.2.7", 3000 + i,
                                                   std::string(1200, 'n').c_str())));
  }
  // The answers to the adds are read here, so the connection starts the burst with an empty queue.
  stalled->exchange(adds);
  auto other = connect();
  const std::string request = wire::encodeFrame(message("enum_remote"));
  std::string burst;
  // A hundred lists of about 130 kB come to some 13 MB, roughly three times the 4194304 bytes the
  // daemon lets wait for one client, so the limit is passed even though socket buffers take some
  // of it.
  for (int i = 0; i < 100; ++i) burst += request;
  try {
    stalled->sendRaw(burst);
  } catch (const std::runtime_error&) {
    // The daemon may already have closed the connection.
  }
  EXPECT_EQ(other->exchange({message("get_loglevel")}),
            (Events{{{"type", "loglevel"}, {"level", 5}}}));
  EXPECT_TRUE(stalled->closedByDaemon());
  EXPECT_NE(daemon_->log().find("reads too slowly: more than 4194304 bytes of events are waiting"),
            std::string::npos)
      << daemon_->log();
}

// Bytes that break the protocol; each must close its sender and no one else.
struct BadInput {
  const char* name;
  std::string bytes;
  const char* reason;  // in the log line
};

// Puts the length in front of the body as four bytes, highest first: the shifts are 24, 16, 8 and
// 0, so the 5 bytes of "nope!" get 00 00 00 05. The body is not checked, which lets the tests
// frame text that the real encoder would not produce.
std::string frameOf(const std::string& body) {
  std::string frame(4, '\0');
  const size_t size = body.size();
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
  return frame + body;
}

class BadInputTest : public DaemonProtocolTest,
                     public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, ClosesOnlyThatClient) {
  auto good = connect();
  auto bad = connect();
  bad->sendRaw(GetParam().bytes);
  EXPECT_TRUE(bad->closedByDaemon());
  // The well-behaved client connected before the bad bytes came and is asked afterwards, so its
  // answer shows that its connection outlived the other's.
  EXPECT_EQ(good->exchange({message("get_loglevel")}),
            (Events{{{"type", "loglevel"}, {"level", 5}}}));
  EXPECT_NE(daemon_->log().find(GetParam().reason), std::string::npos) << daemon_->log();
}

// A malformed frame is one whose body is not a JSON object with a string type; a malformed request
// has a known type but unusable fields. The oversized header 00 10 00 01 announces 1048577 bytes,
// one more than allowed, and is refused though only two follow. Its length of 4 is given
// explicitly because the literal starts with a zero byte. The nested arrays take 200000 bytes,
// well within the limit, so it is not their size that is refused.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadInputTest,
    testing::Values(
        BadInput{"NotJson", frameOf("nope!"), ": it sent a malformed frame"},
        BadInput{"NotAnObject", frameOf("[1,2]"), ": it sent a malformed frame"},
        BadInput{"NoType", frameOf(R"({"level":3})"), ": it sent a malformed frame"},
        BadInput{"Oversized", std::string("\x00\x10\x00\x01", 4) + "{}",
                 ": it sent a frame larger than 1048576 bytes"},
        BadInput{"ShareWithoutDevice", frameOf(R"({"type":"share"})"),
                 ": it sent a malformed request"},
        BadInput{"LevelNotANumber", frameOf(R"({"type":"set_loglevel","level":"7"})"),
                 ": it sent a malformed request"},
        BadInput{"EmptyBody", std::string(4, '\0'), ": it sent a malformed frame"},
        BadInput{"TypeNotAString", frameOf(R"({"type":7})"), ": it sent a malformed frame"},
        BadInput{"BadUtf8", frameOf("{\"type\":\"get_\xff\xfe\"}"), ": it sent a malformed frame"},
        BadInput{"DeeplyNested", frameOf(std::string(100000, '[') + std::string(100000, ']')),
                 ": it sent a malformed frame"},
        BadInput{"DeviceNotAnObject", frameOf(R"({"type":"share","device":5})"),
                 ": it sent a malformed request"},
        BadInput{"PortOutOfRange",
                 frameOf(R"({"type":"unshare","device":)"
                         R"({"remote":false,"port":70000,"devname":"1-1.2"}})"),
                 ": it sent a malformed request"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// The same kind of input, but sent by a client that has not introduced itself. The frames are well
// formed, so it is their place as the first message that gets the client dropped.
class NoHelloTest : public DaemonProtocolTest,
                    public testing::WithParamInterface<BadInput> {};

TEST_P(NoHelloTest, DropsTheClient) {
  auto good = connect();
  // Made without connect(), which would send a valid hello and let the bytes below pass as a later
  // message.
  test::WireClient stranger(socket_);
  stranger.sendRaw(GetParam().bytes);
  EXPECT_TRUE(stranger.closedByDaemon());
  EXPECT_EQ(good->exchange({}), Events{});
  EXPECT_NE(daemon_->log().find(GetParam().reason), std::string::npos) << daemon_->log();
}

// One is a request that would be answered after a hello, the other a hello for a protocol number
// the daemon does not speak. Both end with the same reason in the log.
INSTANTIATE_TEST_SUITE_P(
    FirstFrames, NoHelloTest,
    testing::Values(BadInput{"Request", frameOf(R"({"type":"enum_local"})"),
                             ": its first message is not a hello for protocol 1"},
                    BadInput{"OtherProtocol", frameOf(R"({"type":"hello","protocol":2})"),
                             ": its first message is not a hello for protocol 1"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
}  // namespace lumaportd
