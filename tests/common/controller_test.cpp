// The controller over an in-memory transport: the exact bytes it writes,
// how it survives short and failing writes, and how it turns the daemon's
// bytes into events, including partial, broken and hostile input.
#include "tandrel/controller.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>

#include "fake_daemon_link.h"
#include "wire/device_json.h"
#include "wire/frame.h"

namespace brannic {
namespace {

using nlohmann::json;
using wire::encodeFrame;

// The first frame the controller writes on a connection. Tests compare it as a whole, so one more
// key in the controller's hello would fail them.
const json kClientHello = {{"type", "hello"}, {"protocol", 1}};
// What the daemon has to send before any other message. The controller accepts protocol 1 here;
// the tests further down show what happens with another number or type.
const json kDaemonHello = {
    {"type", "hello"}, {"protocol", 1}, {"version", "0.1.0"}};

// A valid local device in wire form, which the link records as "local:1-1.2@3240,nick=office".
json localDevice() {
  return {{"remote", false},
          {"port", 3240},
          {"devname", "1-1.2"},
          {"nick", "office"}};
}

// A valid remote device, recorded as "remote:srv:3240/usb1/port1". It has no nick, so the recorded
// text has no such part.
json remoteDevice() {
  return {{"remote", true},
          {"port", 3240},
          {"host", "srv"},
          {"hub", "usb1"},
          {"usbport", "port1"}};
}

// Joins the controller to the in-memory link. Requests end up in link_.written; bytes put into
// link_.input come back out of onDataAvailable as text lines in link_.events. link_ is declared
// before controller_, so it is built first and destroyed last, and the address given to the
// controller stays valid for as long as the controller exists.
class ControllerTest : public testing::Test {
 protected:
  ControllerTest() { controller_.setEventHandler(&link_); }

  // Only queues the frame. The controller sees it when a test calls onDataAvailable, so a test can
  // first line up several messages or cut the last one short.
  void daemonSends(const json& message) { link_.input += encodeFrame(message); }
  // Needed before other daemon messages, because the controller answers EPROTO when the first one
  // is not a hello.
  void greet() { daemonSends(kDaemonHello); }

  // Everything written, decoded; fails the test on a broken frame.
  std::vector<json> sentMessages() {
    // A new decoder starts at the first byte of link_.written on each call, so the result covers
    // all requests since the test last cleared that string.
    wire::FrameDecoder decoder;
    decoder.feed(link_.written.data(), link_.written.size());
    std::vector<json> messages;
    json message;
    wire::FrameDecoder::Status status;
    while ((status = decoder.next(message)) ==
           wire::FrameDecoder::Status::kMessage)
      messages.push_back(message);
    // The loop has to end because the bytes ran out and not because of a framing error; the empty
    // buffer then shows that no half frame is left at the end.
    EXPECT_EQ(wire::FrameDecoder::Status::kNeedMore, status);
    EXPECT_EQ(0u, decoder.buffered());
    return messages;
  }

  FakeDaemonLink link_;
  TandrelController controller_;
};

// --- Requests ---------------------------------------------------------------

TEST_F(ControllerTest, HelloGoesWithTheFirstRequestOnlyInOneWrite) {
  ASSERT_EQ(0, controller_.enumLocalDeviceTree());
  // Hello and request are joined before writing, so two frames make one write call.
  ASSERT_EQ(1u, link_.writeCalls.size());
  ASSERT_EQ(0, controller_.getVersion());
  // Comparing the raw bytes also rules out a second hello in front of get_version.
  EXPECT_EQ(encodeFrame(kClientHello) + encodeFrame({{"type", "enum_local"}}) +
                encodeFrame({{"type", "get_version"}}),
            link_.written);
}

// One row of the request table: `call` makes the request, and `expected` is the whole message that
// must follow the hello.
struct RequestCase {
  const char* name;
  std::function<int(TandrelController&)> call;
  json expected;
};

// Carries a password even for the requests that must leave it out. Otherwise the unshare and
// disconnect_client rows would pass without showing anything.
Device sharedWithPassword() {
  Device device("back", 3240, "1-1.2");
  device.setPassword("secret");
  device.setDeviceNick("office");
  return device;
}

Device remoteWithPassword() {
  Device device("srv", "", 3240, "usb1", "port1");
  device.setPassword("pw");
  return device;
}

// Builds the message a request about `device` should write. The password is added here as a
// separate step, so each row states whether it may go out: for share, `true` puts "secret" into
// the device object. The other device fields come from deviceToJson, so the table checks the
// choice of message and password rather than the encoding of those fields.
json deviceJson(const char* type, const Device& device, bool withPassword) {
  json expected = {{"type", type},
                   {"device", wire::deviceToJson(device, false)}};
  if (withPassword) expected["device"]["password"] = device.password();
  return expected;
}

class ControllerRequestTest : public ControllerTest,
                              public testing::WithParamInterface<RequestCase> {
};

TEST_P(ControllerRequestTest, WritesExactlyThisMessage) {
  ASSERT_EQ(0, GetParam().call(controller_));
  const std::vector<json> sent = sentMessages();
  // Every case has a new controller, so exactly two frames are due: the hello and the request. A
  // request that wrote an extra frame would fail here.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(kClientHello, sent[0]);
  EXPECT_EQ(GetParam().expected, sent[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerRequestTest,
    testing::Values(
        RequestCase{"EnumShared",
                    [](auto& c) { return c.enumSharedDevices(); },
                    {{"type", "enum_shared"}}},
        RequestCase{"EnumRemote",
                    [](auto& c) { return c.enumRemoteDevices(); },
                    {{"type", "enum_remote"}}},
        RequestCase{"FindServers",
                    [](auto& c) { return c.findServers(); },
                    {{"type", "find_servers"}}},
        RequestCase{"FindServerDevices",
                    [](auto& c) { return c.findServerDevices("srv"); },
                    {{"type", "find_server_devices"}, {"host", "srv"}}},
        RequestCase{"ShareCarriesPassword",
                    [](auto& c) { return c.localShare(sharedWithPassword()); },
                    deviceJson("share", sharedWithPassword(), true)},
        RequestCase{
            "UnshareHidesPassword",
            [](auto& c) { return c.localUnshare(sharedWithPassword()); },
            deviceJson("unshare", sharedWithPassword(), false)},
        RequestCase{"UnshareAll",
                    [](auto& c) { return c.localUnshareAll(); },
                    {{"type", "unshare_all"}}},
        RequestCase{
            "DisconnectClient",
            [](auto& c) {
              return c.localDisconnectClient(sharedWithPassword());
            },
            deviceJson("disconnect_client", sharedWithPassword(), false)},
        RequestCase{"RemoteAddHidesPassword",
                    [](auto& c) { return c.remoteAdd(remoteWithPassword()); },
                    deviceJson("remote_add", remoteWithPassword(), false)},
        RequestCase{
            "RemoteDelete",
            [](auto& c) { return c.remoteDelete(remoteWithPassword()); },
            deviceJson("remote_delete", remoteWithPassword(), false)},
        RequestCase{
            "RemoteConnectCarriesPassword",
            [](auto& c) { return c.remoteConnect(remoteWithPassword(), true); },
            [] {
              // "flag" stands beside "device" at the top level of the message, where deviceJson
              // does not put it, so a lambda called on the spot adds it.
              json m = deviceJson("remote_connect", remoteWithPassword(), true);
              m["flag"] = true;
              return m;
            }()},
        RequestCase{"RemoteConnectOnce",
                    [](auto& c) {
                      return c.remoteConnect(Device("srv", "", 1, "", ""),
                                             false);
                    },
                    [] {
                      // This device was given no password, so the expected message has none,
                      // although remote_connect is a request that carries one.
                      json m = deviceJson("remote_connect",
                                          Device("srv", "", 1, "", ""), false);
                      m["flag"] = false;
                      return m;
                    }()},
        RequestCase{
            "RemoteDisconnect",
            [](auto& c) { return c.remoteDisconnect(remoteWithPassword()); },
            deviceJson("remote_disconnect", remoteWithPassword(), false)},
        RequestCase{"GetLoglevel",
                    [](auto& c) { return c.getLoglevel(); },
                    {{"type", "get_loglevel"}}},
        RequestCase{"SetLoglevel",
                    [](auto& c) { return c.setLoglevel(7); },
                    {{"type", "set_loglevel"}, {"level", 7}}},
        RequestCase{"GetCompression",
                    [](auto& c) { return c.getCompressionHint(); },
                    {{"type", "get_compression"}}},
        RequestCase{"SetCompression",
                    [](auto& c) { return c.setCompressionHint(true); },
                    {{"type", "set_compression"}, {"ratio", true}}},
        RequestCase{"Reload",
                    [](auto& c) { return c.reloadDaemon(); },
                    {{"type", "reload"}}},
        RequestCase{
            "Stop", [](auto& c) { return c.stopDaemon(); }, {{"type", "stop"}}},
        RequestCase{"Save",
                    [](auto& c) { return c.saveDevices(); },
                    {{"type", "save"}}}),
    [](const testing::TestParamInfo<RequestCase>& info) {
      // The case name becomes part of the test name, so it must be unique in the table and consist
      // of letters, digits and underscores.
      return info.param.name;
    });

TEST_F(ControllerTest, InvalidArgumentsWriteNothing) {
  // A default Device is the invalid one. The levels -1 and 8 lie just outside the accepted range,
  // whose upper end, 7, is sent in the SetLoglevel case.
  const std::function<int()> calls[] = {
      [&] { return controller_.localShare(Device()); },
      [&] { return controller_.localUnshare(Device()); },
      [&] { return controller_.localDisconnectClient(Device()); },
      [&] { return controller_.remoteAdd(Device()); },
      [&] { return controller_.remoteDelete(Device()); },
      [&] { return controller_.remoteConnect(Device(), true); },
      [&] { return controller_.remoteDisconnect(Device()); },
      [&] { return controller_.setLoglevel(-1); },
      [&] { return controller_.setLoglevel(8); },
  };
  for (const auto& call : calls) EXPECT_EQ(EINVAL, call());
  // The arguments are checked before anything is sent, so not even the hello goes out for a
  // refused request.
  EXPECT_TRUE(link_.writeCalls.empty());
}

// The event handler is also the transport, so without one neither direction has anything to work
// on and both report ENOTCONN.
TEST(ControllerWithoutHandlerTest, RefusesRequestsAndInput) {
  TandrelController controller;
  EXPECT_EQ(ENOTCONN, controller.saveDevices());
  EXPECT_EQ(ENOTCONN, controller.onDataAvailable(-1));
}

TEST_F(ControllerTest, ShortWritesAreContinued) {
  // Each scripted write accepts a single byte. The controller has to come back for the rest over
  // 100 times, each time from the right offset, or the frames would not decode.
  link_.writeScript.assign(1000, FakeDaemonLink::bytes(1));
  ASSERT_EQ(0, controller_.localShare(sharedWithPassword()));
  const std::vector<json> sent = sentMessages();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("share", sent[1]["type"]);
  EXPECT_GT(link_.writeCalls.size(), 100u);
}

TEST_F(ControllerTest, InterruptedWriteIsRetried) {
  // The first attempt fails, the second takes 5 bytes, the third fails again, and the rest goes
  // out once the script is used up. Sending must resume at the sixth byte: starting over would
  // repeat 5 bytes and spoil the framing.
  link_.writeScript = {FakeDaemonLink::error(EINTR), FakeDaemonLink::bytes(5),
                       FakeDaemonLink::error(EINTR)};
  ASSERT_EQ(0, controller_.saveDevices());
  EXPECT_EQ(2u, sentMessages().size());
}

TEST_F(ControllerTest, FailedWriteReturnsItsErrno) {
  link_.writeScript = {FakeDaemonLink::error(EBADF)};
  // The errno of the failed write is returned unchanged.
  EXPECT_EQ(EBADF, controller_.saveDevices());
  EXPECT_EQ("", link_.written);
  // Nothing went out, so the next request still starts with the hello.
  ASSERT_EQ(0, controller_.getVersion());
  const std::vector<json> sent = sentMessages();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(kClientHello, sent[0]);
}

TEST_F(ControllerTest, WriteOfNothingOrWithoutErrnoIsAnIoError) {
  // A write that returns 0, and one that fails with errno 0, leave no error number to pass on, and
  // returning 0 would look like success. The second request gets EIO and not EPIPE because the
  // first one sent no bytes and so did not break the stream.
  link_.writeScript = {FakeDaemonLink::zero()};
  EXPECT_EQ(EIO, controller_.saveDevices());
  link_.writeScript = {FakeDaemonLink::error(0)};
  EXPECT_EQ(EIO, controller_.saveDevices());
}

TEST_F(ControllerTest, FailureInsideAFrameBreaksTheStream) {
  // 20 bytes end inside the hello, whose JSON text alone takes 29 characters in its shortest form.
  // The other side is left waiting for the remainder of a frame.
  link_.writeScript = {FakeDaemonLink::bytes(20),
                       FakeDaemonLink::error(EAGAIN)};
  EXPECT_EQ(EAGAIN, controller_.saveDevices());
  const std::string halfFrame = link_.written;
  const size_t calls = link_.writeCalls.size();
  // A new frame sent now would be taken for the rest of the broken one. Later requests therefore
  // fail with EPIPE before they reach the link, which the unchanged bytes and call count below
  // confirm.
  EXPECT_EQ(EPIPE, controller_.getVersion());
  EXPECT_EQ(EPIPE, controller_.localUnshareAll());
  EXPECT_EQ(halfFrame, link_.written);
  EXPECT_EQ(calls, link_.writeCalls.size());
  // A new connection starts clean.
  controller_.clearDataAvailable();
  // The half frame belongs to the old connection. With it gone, decoding starts at a frame
  // boundary and finds the new hello and the request.
  link_.written.clear();
  ASSERT_EQ(0, controller_.getVersion());
  EXPECT_EQ(2u, sentMessages().size());
}

TEST_F(ControllerTest, FailureRightAfterTheHelloKeepsTheStream) {
  const size_t helloSize = encodeFrame(kClientHello).size();
  // The first write stops exactly at the end of the hello, so the error falls between two frames
  // and the stream remains usable.
  link_.writeScript = {FakeDaemonLink::bytes(helloSize),
                       FakeDaemonLink::error(EAGAIN)};
  EXPECT_EQ(EAGAIN, controller_.saveDevices());
  ASSERT_EQ(0, controller_.saveDevices());
  const std::vector<json> sent = sentMessages();
  // Two messages over both calls: the hello is not repeated, and the failed save left no bytes
  // behind.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(kClientHello, sent[0]);
  EXPECT_EQ("save", sent[1]["type"]);
}

// --- Events -----------------------------------------------------------------

struct EventCase {
  const char* name;
  json message;
  // The text the link records for the event: its name and arguments joined by colons, with
  // booleans as 1 or 0.
  const char* line;
};

class ControllerEventTest : public ControllerTest,
                            public testing::WithParamInterface<EventCase> {};

TEST_P(ControllerEventTest, DeliversTheEvent) {
  greet();
  daemonSends(GetParam().message);
  // A negative amount means that the caller does not know how much is waiting. The controller then
  // reads until the link has nothing more and still returns 0. The hello causes no event of its
  // own, so a single line is expected.
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{GetParam().line}, link_.events);
}

// Works on its own copy of the message and sets or replaces one top-level key:
// with(remoteDevice(), "host", "") is the remote device with an empty host.
json with(json message, const char* key, json value) {
  message[key] = std::move(value);
  return message;
}

// A level from the daemon is passed on even when setLoglevel would refuse it, as the row with 42
// shows. remote_state is one message type that leads to five different events, chosen by its
// "state" text. In the local_info row the nested "info" object is flattened into separate fields.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerEventTest,
    testing::Values(
        EventCase{"Error",
                  {{"type", "error"}, {"text", "no such port"}},
                  "error:no such port"},
        EventCase{"Message",
                  {{"type", "message"}, {"text", "hi"}, {"flag", true}},
                  "message:hi:1"},
        EventCase{"Version",
                  {{"type", "version"}, {"version", "0.1.0"}},
                  "version:0.1.0"},
        EventCase{
            "Loglevel", {{"type", "loglevel"}, {"level", 6}}, "loglevel:6"},
        EventCase{"LoglevelOutOfNames",
                  {{"type", "loglevel"}, {"level", 42}},
                  "loglevel:42"},
        EventCase{"LocalEnumerated",
                  {{"type", "local_enumerated"}},
                  "local_enumerated"},
        EventCase{"SharedEnumerated",
                  {{"type", "shared_enumerated"}},
                  "shared_enumerated"},
        EventCase{"RemoteEnumerated",
                  {{"type", "remote_enumerated"}},
                  "remote_enumerated"},
        EventCase{"ServerFound",
                  {{"type", "server_found"}, {"host", "srv"}},
                  "server_found:srv"},
        EventCase{"ServerDevice",
                  {{"type", "server_device"}, {"device", remoteDevice()}},
                  "server_device:remote:srv:3240/usb1/port1"},
        EventCase{"ServerEnumerated",
                  {{"type", "server_enumerated"}, {"host", "srv"}},
                  "server_enumerated:srv"},
        EventCase{"LocalInfo",
                  {{"type", "local_info"},
                   {"devname", "1-1"},
                   {"info",
                    {{"vendor_id", 1133},
                     {"product_id", 50475},
                     {"bcd_device", 4609},
                     {"product", "Receiver"},
                     {"manufacturer", "Maker"},
                     {"serial", "S1"}}}},
                  "local_info:1-1:1133:50475:4609:Receiver:Maker:S1"},
        EventCase{"LocalPlug",
                  {{"type", "local_plug"},
                   {"devname", "1-1"},
                   {"ports", 4},
                   {"name", "Hub"},
                   {"flag", true}},
                  "local_plug:1-1:4:Hub:1"},
        EventCase{"LocalShare",
                  {{"type", "local_share"},
                   {"device", with(localDevice(), "name", "Printer")},
                   {"flag", true}},
                  "local_share:local:1-1.2@3240,nick=office name=Printer:1"},
        EventCase{
            "LocalClient",
            {{"type", "local_client"},
             {"device", with(localDevice(), "shared_with", "10.0.0.2")},
             {"flag", false}},
            "local_client:local:1-1.2@3240,nick=office client=10.0.0.2:0"},
        EventCase{"Connecting",
                  {{"type", "remote_state"},
                   {"device", remoteDevice()},
                   {"state", "connecting"}},
                  "connecting:remote:srv:3240/usb1/port1"},
        EventCase{"Connected",
                  {{"type", "remote_state"},
                   {"device", remoteDevice()},
                   {"state", "connected"}},
                  "connected:remote:srv:3240/usb1/port1"},
        EventCase{"Reconnecting",
                  {{"type", "remote_state"},
                   {"device", remoteDevice()},
                   {"state", "reconnecting"}},
                  "reconnecting:remote:srv:3240/usb1/port1"},
        EventCase{"Disconnecting",
                  {{"type", "remote_state"},
                   {"device", remoteDevice()},
                   {"state", "disconnecting"}},
                  "disconnecting:remote:srv:3240/usb1/port1"},
        EventCase{"Disconnected",
                  {{"type", "remote_state"},
                   {"device", remoteDevice()},
                   {"state", "disconnected"}},
                  "disconnected:remote:srv:3240/usb1/port1"},
        EventCase{"Deleted",
                  {{"type", "remote_deleted"}, {"device", remoteDevice()}},
                  "deleted:remote:srv:3240/usb1/port1"},
        EventCase{"Compression",
                  {{"type", "compression"}, {"ratio", false}},
                  "compression:0"}),
    [](const testing::TestParamInfo<EventCase>& info) {
      return info.param.name;
    });

TEST_F(ControllerTest, SeveralEventsInOneReadInOrderAndUnknownSkipped) {
  greet();
  daemonSends({{"type", "server_found"}, {"host", "a"}});
  // A type the controller does not know is passed over without an error, so a daemon may send
  // additional messages. The events around it keep their order.
  daemonSends({{"type", "from_the_future"}, {"x", 1}});
  daemonSends({{"type", "server_found"}, {"host", "b"}});
  daemonSends({{"type", "local_enumerated"}});
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ((std::vector<std::string>{"server_found:a", "server_found:b",
                                      "local_enumerated"}),
            link_.events);
}

TEST_F(ControllerTest, PartialInputIsKeptAcrossCalls) {
  greet();
  daemonSends({{"type", "version"}, {"version", "1"}});
  const std::string all = link_.input;
  // Holding back 3 bytes cuts the version frame inside its JSON text, while the hello before it is
  // complete.
  link_.input = all.substr(0, all.size() - 3);
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_TRUE(link_.events.empty());
  // Only the missing 3 bytes are offered now, so the event can come out only if the controller
  // kept the earlier part.
  link_.input = all.substr(all.size() - 3);
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{"version:1"}, link_.events);
}

TEST_F(ControllerTest, ClearDataAvailableDropsPartialInputAndHandshake) {
  greet();
  daemonSends({{"type", "version"}, {"version", "old"}});
  // Cutting 2 bytes leaves a complete hello and an unfinished version frame. Together with the
  // request below, the controller then holds all the state a connection builds up: a partial
  // frame, a received hello and a sent one.
  link_.input.resize(link_.input.size() - 2);
  ASSERT_EQ(0, controller_.saveDevices());
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  controller_.clearDataAvailable();
  // The new connection greets again and is greeted again.
  link_.input.clear();
  link_.written.clear();
  // Had the old partial frame survived, the first bytes of this hello would be taken for its
  // missing end.
  greet();
  daemonSends({{"type", "version"}, {"version", "new"}});
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{"version:new"}, link_.events);
  ASSERT_EQ(0, controller_.saveDevices());
  // The first frame is a hello again, although one was already sent before the reset.
  EXPECT_EQ(kClientHello, sentMessages().at(0));
}

TEST_F(ControllerTest, KnownAmountIsReadInChunksAndExactly) {
  greet();
  // The text makes the input longer than one chunk of 64 KiB (65536 bytes) but shorter than two
  // (131072), so two reads are due.
  daemonSends({{"type", "error"}, {"text", std::string(100000, 'x')}});
  const size_t total = link_.input.size();
  daemonSends({{"type", "local_enumerated"}});  // beyond the amount given
  ASSERT_EQ(0, controller_.onDataAvailable(static_cast<long>(total)));
  ASSERT_EQ(1u, link_.events.size());
  EXPECT_EQ(2u, link_.readCalls.size());
  EXPECT_EQ(64u * 1024, link_.readCalls[0]);
  // The second read asks for the remainder only and not for a full chunk, which leaves the
  // following frame in the link.
  EXPECT_EQ(total - 64 * 1024, link_.readCalls[1]);
  // An amount of 0 returns without a read call.
  EXPECT_EQ(0, controller_.onDataAvailable(0));
  EXPECT_EQ(2u, link_.readCalls.size());
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ("local_enumerated", link_.events.back());
}

TEST_F(ControllerTest, ReadResults) {
  greet();
  daemonSends({{"type", "local_enumerated"}});
  // The interrupted read is repeated within the same call, so the event arrives without another
  // onDataAvailable.
  link_.readScript = {FakeDaemonLink::error(EINTR)};
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ(1u, link_.events.size());
  EXPECT_EQ(0, controller_.onDataAvailable(-1));  // EAGAIN: nothing there
  // Errors other than EINTR and EAGAIN are returned to the caller as they are.
  link_.readScript = {FakeDaemonLink::error(ECONNABORTED)};
  EXPECT_EQ(ECONNABORTED, controller_.onDataAvailable(-1));
}

TEST_F(ControllerTest, EndOfConnectionAfterDeliveringWhatCame) {
  greet();
  daemonSends({{"type", "shared_enumerated"}});
  // Ten bytes more than the link holds, so the controller still wants input after the first read
  // and meets the end of the connection on the second.
  const long amount = static_cast<long>(link_.input.size()) + 10;
  // SIZE_MAX puts no limit of its own on the first read.
  link_.readScript = {FakeDaemonLink::bytes(SIZE_MAX), FakeDaemonLink::zero()};
  EXPECT_EQ(ECONNRESET, controller_.onDataAvailable(amount));
  EXPECT_EQ(std::vector<std::string>{"shared_enumerated"}, link_.events);
  // The end is reported in the same way when the amount is unknown.
  link_.readScript = {FakeDaemonLink::zero()};
  EXPECT_EQ(ECONNRESET, controller_.onDataAvailable(-1));
}

TEST_F(ControllerTest, EventsBeforeAMalformedFrameAreDelivered) {
  greet();
  daemonSends({{"type", "server_found"}, {"host", "a"}});
  // The length 3 is right and [1] is valid JSON, but a message has to be an object, and this is an
  // array. The explicit 7 counts four length bytes and three text bytes; without it the string
  // would end at its first zero byte.
  link_.input += std::string("\0\0\0\x03[1]", 7);
  daemonSends({{"type", "server_found"}, {"host", "b"}});
  EXPECT_EQ(EBADMSG, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{"server_found:a"}, link_.events);
  // The stream has lost its framing: the error stays until a new connection.
  EXPECT_EQ(EBADMSG, controller_.onDataAvailable(-1));
  controller_.clearDataAvailable();
  link_.input.clear();
  greet();
  daemonSends({{"type", "server_found"}, {"host", "c"}});
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ("server_found:c", link_.events.back());
}

TEST_F(ControllerTest, OversizedFrameIsRefused) {
  greet();
  // The length bytes 00 10 00 01 mean 1048577, one more than 1 MiB. Two bytes of body are enough,
  // since the length alone decides and the rest is not waited for.
  link_.input += std::string("\0\x10\0\x01{}", 6);
  EXPECT_EQ(EMSGSIZE, controller_.onDataAvailable(-1));
  EXPECT_TRUE(link_.events.empty());
}

struct BadMessage {
  // Messages whose framing is sound but whose fields are missing, of the wrong type or out of
  // range.
  const char* name;
  json message;
};

class ControllerBadMessageTest
    : public ControllerTest,
      public testing::WithParamInterface<BadMessage> {};

TEST_P(ControllerBadMessageTest, NothingDeliveredAndTheNextOneStillIs) {
  greet();
  daemonSends(GetParam().message);
  daemonSends({{"type", "local_enumerated"}});
  // A bad message costs one EBADMSG and ends the call before the next frame is handled. Unlike a
  // framing error it does not last, because the next frame still starts where it should.
  EXPECT_EQ(EBADMSG, controller_.onDataAvailable(-1));
  EXPECT_TRUE(link_.events.empty());
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{"local_enumerated"}, link_.events);
}

// 4294967296 is 2^32 and would turn into 0 if it were cut to 32 bits. 70000 is above 65535, the
// largest 16-bit vendor id. 1.0 is refused although its value is whole, because JSON integers and
// floats are told apart.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerBadMessageTest,
    testing::Values(
        BadMessage{"ErrorWithoutText", {{"type", "error"}}},
        BadMessage{"ErrorTextNumber", {{"type", "error"}, {"text", 1}}},
        BadMessage{"MessageFlagString",
                   {{"type", "message"}, {"text", "x"}, {"flag", "yes"}}},
        BadMessage{"LoglevelString", {{"type", "loglevel"}, {"level", "7"}}},
        BadMessage{"LoglevelBeyondInt",
                   {{"type", "loglevel"}, {"level", 4294967296LL}}},
        BadMessage{"LoglevelFloat", {{"type", "loglevel"}, {"level", 1.0}}},
        BadMessage{"ServerDeviceMissing", {{"type", "server_device"}}},
        BadMessage{"ServerDeviceInvalid",
                   {{"type", "server_device"},
                    {"device", with(remoteDevice(), "host", "")}}},
        BadMessage{"LocalInfoWithoutInfo",
                   {{"type", "local_info"}, {"devname", "1-1"}}},
        BadMessage{"LocalInfoIdTooBig",
                   {{"type", "local_info"},
                    {"devname", "1-1"},
                    {"info", {{"vendor_id", 70000}}}}},
        BadMessage{"LocalPlugPortsString",
                   {{"type", "local_plug"},
                    {"devname", "1-1"},
                    {"ports", "4"},
                    {"name", ""},
                    {"flag", true}}},
        BadMessage{"LocalShareBadDevname",
                   {{"type", "local_share"},
                    {"device", with(localDevice(), "devname", "../x")},
                    {"flag", true}}},
        BadMessage{"LocalShareWithoutFlag",
                   {{"type", "local_share"}, {"device", localDevice()}}},
        BadMessage{"RemoteStateUnknown",
                   {{"type", "remote_state"},
                    {"device", remoteDevice()},
                    {"state", "dancing"}}},
        BadMessage{"RemoteStateNumber",
                   {{"type", "remote_state"},
                    {"device", remoteDevice()},
                    {"state", 1}}},
        BadMessage{"CompressionNumber",
                   {{"type", "compression"}, {"ratio", 1}}}),
    [](const testing::TestParamInfo<BadMessage>& info) {
      return info.param.name;
    });

TEST_F(ControllerTest, DaemonThatDoesNotGreetIsRefused) {
  // This message would be delivered after a hello; only its place as the first one is wrong.
  daemonSends({{"type", "version"}, {"version", "1"}});
  EXPECT_EQ(EPROTO, controller_.onDataAvailable(-1));
  EXPECT_EQ(std::vector<std::string>{"error:daemon did not greet"},
            link_.events);
  // The refusal lasts: with no new input, the next call returns EPROTO again.
  EXPECT_EQ(EPROTO, controller_.onDataAvailable(-1));
}

TEST_F(ControllerTest, DaemonOfAnotherProtocolIsRefused) {
  daemonSends({{"type", "hello"}, {"protocol", 2}, {"version", "9"}});
  daemonSends({{"type", "local_enumerated"}});
  EXPECT_EQ(EPROTO, controller_.onDataAvailable(-1));
  // The error text names both protocol numbers, 2 and 1. It is the only event, so the
  // local_enumerated queued behind the hello was not delivered.
  EXPECT_EQ(
      std::vector<std::string>{
          "error:daemon speaks protocol 2, this library speaks 1"},
      link_.events);
}

TEST_F(ControllerTest, HelloWithWrongTypesIsBadMessage) {
  // A protocol given as the string "1" is a malformed message and not another protocol: the result
  // is EBADMSG and there is no error event.
  daemonSends({{"type", "hello"}, {"protocol", "1"}, {"version", "9"}});
  EXPECT_EQ(EBADMSG, controller_.onDataAvailable(-1));
  EXPECT_TRUE(link_.events.empty());
}

TEST_F(ControllerTest, HandlerMayCallBackFromInsideAnEvent) {
  greet();
  daemonSends({{"type", "server_found"}, {"host", "a"}});
  daemonSends({{"type", "server_found"}, {"host", "b"}});
  // The link calls this while the outer onDataAvailable is still delivering, so both calls below
  // re-enter the controller.
  link_.afterEvent = [this](const std::string& event) {
    // Restricts the reaction to one event; otherwise each delivery would queue another message and
    // cause a further one.
    if (event != "server_found:a") return;
    EXPECT_EQ(0, controller_.findServerDevices("a"));
    // Reading again from inside the event delivers what is left.
    daemonSends({{"type", "server_enumerated"}, {"host", "a"}});
    EXPECT_EQ(0, controller_.onDataAvailable(-1));
  };
  ASSERT_EQ(0, controller_.onDataAvailable(-1));
  // "b" was queued before the callback added its message, so it comes first. Each event appears
  // once, although the inner and the outer call both work on the same input.
  EXPECT_EQ((std::vector<std::string>{"server_found:a", "server_found:b",
                                      "server_enumerated:a"}),
            link_.events);
  const std::vector<json> sent = sentMessages();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ((json{{"type", "find_server_devices"}, {"host", "a"}}), sent[1]);
}

// Devices from the daemon never carry a password into a front-end, even when
// a daemon sends one: the flag that says one is needed stays.
TEST(ControllerEventPasswordTest, PasswordInAnEventIsDropped) {
  // The plain link records text lines; this one keeps the Device itself, so that its password
  // state can be examined.
  struct Capture : FakeDaemonLink {
    Device shared;
    void onLocalSharedUnshared(Device& device, bool) override { shared = device; }
  } link;
  TandrelController controller;
  controller.setEventHandler(&link);
  link.input += encodeFrame(kDaemonHello);
  // "auth" and "password" are both sent, so the checks at the end can tell a dropped password from
  // a lost flag.
  json device = {{"remote", false}, {"port", 3240}, {"devname", "1-1.2"},
                 {"auth", true}, {"password", "secret"}};
  link.input += encodeFrame({{"type", "local_share"}, {"device", device}, {"flag", true}});
  ASSERT_EQ(0, controller.onDataAvailable(-1));
  // `shared` starts out invalid. Without this check, a missing event would also leave it without a
  // password and let the last expectation pass.
  ASSERT_TRUE(link.shared);
  EXPECT_TRUE(link.shared.authorization());
  EXPECT_FALSE(link.shared.hasPassword());
}

}  // namespace
}  // namespace brannic
