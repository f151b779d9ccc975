// lumaportc against the scripted daemon, for what the real daemon never does:
// remote peers, late and endless answers, invalid values, hang-ups and
// malformed frames. Each case checks the console's exact output and status,
// which requests reached the daemon, and that the script ran to its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console_run.h"
#include "emulation.h"
#include "process.h"

namespace {

using console_test::Outcome;
using testing_process::Command;

// The requests of a daemon log in short: the type, then each member but the
// hello's protocol, with a device shown by its host and, if any, password.
std::string summarize(const std::string& log) {
  std::istringstream lines(log);
  std::string line, summary;
  while (std::getline(lines, line)) {
    const auto request = nlohmann::json::parse(line);
    summary += request.at("type").get<std::string>();
    for (const auto& member : request.items()) {
      if (member.key() == "type" || member.key() == "protocol") continue;
      if (member.key() == "device") {
        summary += " device=" + member.value().value("host", "");
        if (member.value().contains("password"))
          summary += " password=" + member.value()["password"].dump();
      } else {
        summary += " " + member.key() + "=" + member.value().dump();
      }
    }
    summary += "\n";
  }
  return summary;
}

struct ScriptedCase {
  const char* name;
  std::string script;
  std::vector<std::string> args;
  Outcome expected;
  std::string requests;  // summarize() of the daemon's log
};

void PrintTo(const ScriptedCase& c, std::ostream* stream) { *stream << c.name; }

class ScriptedDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!console_test::runningAsRoot()) GTEST_SKIP() << "lumaportc needs root";
  }

  // Starts the scripted daemon and waits until its socket is there.
  void startDaemon(const std::string& script) {
    testing_process::writeFile(dir_.file("script"), script);
    Command command;
    command.argv = {SCRIPTED_DAEMON_PATH, "--socket", socket(), "--script",
                    dir_.file("script"), "--log", dir_.file("requests")};
    command.errPath = dir_.file("daemon.err");
    daemon_ = std::make_unique<testing_process::Process>(command);
    ASSERT_TRUE(testing_process::waitForPath(socket()));
  }

  // The daemon must have played its whole script without complaint.
  void expectScriptDone() {
    EXPECT_EQ(daemon_->wait(std::chrono::seconds(10)), 0)
        << testing_process::readFile(dir_.file("daemon.err"));
  }

  std::string requests() const {
    return summarize(testing_process::readFile(dir_.file("requests")));
  }

  std::string socket() const { return dir_.file("daemon.sock"); }

  testing_process::TempDir dir_;
  std::unique_ptr<testing_process::Process> daemon_;
};

class ScriptedCaseTest : public ScriptedDaemonTest,
                         public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedCaseTest, PlaysScript) {
  if (IsSkipped()) return;
  startDaemon(GetParam().script);
  EXPECT_EQ(console_test::runPatiently(socket(), GetParam().args), GetParam().expected);
  expectScriptDone();
  EXPECT_EQ(requests(), GetParam().requests);
}

const std::string kRemote = "remote:10.0.0.7:3240/usb1/port1";
const std::string kRemoteJson =
    R"({"remote":true,"host":"10.0.0.7","port":3240,"hub":"usb1","usbport":"port1"})";
const std::string kAuthRemote = "remote:10.0.0.7:3240/usb1/port2,auth";
const std::string kAuthJson =
    R"({"remote":true,"host":"10.0.0.7","port":3240,"hub":"usb1","usbport":"port2","auth":true})";
const std::string kStart = "hello\nsave\n";

std::string device(const std::string& json, const std::string& extra = "") {
  return R"("device":)" + json + extra;
}

// A password typed on the command line is read, sent, and no longer in the
// console's arguments while it waits, where other users could read it.
TEST_F(ScriptedDaemonTest, APasswordLeavesTheArgumentsOnceRead) {
  if (IsSkipped()) return;
  SKIP_UNDER_EMULATOR("/proc/PID/cmdline shows qemu-user's copy of the arguments, "
                      "which the program cannot overwrite");
  struct Run {
    std::vector<std::string> args;
    std::string password;
  };
  const Run runs[] = {{{"connect", kAuthRemote, "top secret"}, "top secret"},
                      {{"-c", "connect_once " + kAuthRemote + " s3cr3t"}, "s3cr3t"}};
  for (const Run& run : runs) {
    for (const char* left : {"requests", "daemon.sock"}) std::remove(dir_.file(left).c_str());
    startDaemon("expect save\nexpect remote_connect\nuntil-closed\n");
    Command command;
    command.argv = {LUMAPORTC_PATH, "-t", "60000"};
    command.argv.insert(command.argv.end(), run.args.begin(), run.args.end());
    command.env["LUMAPORT_SOCKET"] = socket();
    testing_process::Process console(command);
    ASSERT_TRUE(testing_process::waitUntil(
        [&] { return requests().find("remote_connect") != std::string::npos; }))
        << requests();
    const std::string arguments =
        testing_process::readFile("/proc/" + std::to_string(console.pid()) + "/cmdline");
    EXPECT_EQ(arguments.find(run.password), std::string::npos) << arguments;
    EXPECT_NE(arguments.find("remote:10.0.0.7:3240/usb1/port2,auth"), std::string::npos);
    EXPECT_NE(requests().find("password=\"" + run.password + "\""), std::string::npos)
        << requests();
    console.stop();
    expectScriptDone();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedCaseTest,
    ::testing::Values(
        ScriptedCase{
            "explore_hosts",
            "expect save\nexpect find_server_devices\nexpect find_server_devices\n"
            "expect find_server_devices\n"
            "send {\"type\":\"server_device\"," + device(kRemoteJson) + "}\n"
            "send {\"type\":\"server_device\"," + device(kAuthJson) + "}\n"
            "send {\"type\":\"server_enumerated\",\"host\":\"10.0.0.7\"}\n"
            "until-closed\n",
            {"-t", "1000", "explore", "alpha", "beta", "10.0.0.7"},
            {"remote " + kRemote + "\nremote " + kAuthRemote + "\n", "", 0},
            kStart + "find_server_devices host=\"alpha\"\n"
                     "find_server_devices host=\"beta\"\n"
                     "find_server_devices host=\"10.0.0.7\"\n"},
        // Each server is explored once, however often it is reported.
        ScriptedCase{
            "ls_net",
            "expect save\nexpect find_servers\n"
            "send {\"type\":\"server_found\",\"host\":\"alpha\"}\n"
            "send {\"type\":\"server_found\",\"host\":\"beta\"}\n"
            "send {\"type\":\"server_found\",\"host\":\"alpha\"}\n"
            "expect find_server_devices\nexpect find_server_devices\n"
            "send {\"type\":\"server_device\"," + device(kRemoteJson) + "}\n"
            "until-closed\n",
            {"-t", "1000", "ls", "n"},
            {"remote " + kRemote + "\n", "", 0},
            kStart + "find_servers\nfind_server_devices host=\"alpha\"\n"
                     "find_server_devices host=\"beta\"\n"},
        // A second ls net forgets the servers explored by the first.
        ScriptedCase{
            "ls_net_twice",
            "expect save\nexpect find_servers\n"
            "send {\"type\":\"server_found\",\"host\":\"alpha\"}\n"
            "expect find_server_devices\nexpect find_servers\n"
            "send {\"type\":\"server_found\",\"host\":\"alpha\"}\n"
            "expect find_server_devices\nuntil-closed\n",
            {"-t", "1000", "-c", "ls net", "-c", "wait 1", "-c", "ls net"},
            {"", "", 0},
            kStart + "find_servers\nfind_server_devices host=\"alpha\"\n"
                     "find_servers\nfind_server_devices host=\"alpha\"\n"},
        ScriptedCase{
            "connect_without_password",
            "expect save\nexpect remote_connect\n"
            "send {\"type\":\"remote_state\",\"state\":\"connecting\"," + device(kRemoteJson) + "}\n"
            "send {\"type\":\"remote_state\",\"state\":\"connected\"," + device(kRemoteJson) + "}\n"
            "until-closed\n",
            {"connect", kRemote},
            {"connecting " + kRemote + "\nconnected " + kRemote + "\n", "", 0},
            kStart + "remote_connect device=10.0.0.7 flag=true\n"},
        // The password is the rest of the line, blanks inside kept; it is
        // sent and never printed.
        ScriptedCase{
            "connect_once_with_password",
            "expect save\nexpect remote_connect\n"
            "send {\"type\":\"remote_state\",\"state\":\"reconnecting\"," + device(kAuthJson) + "}\n"
            "send {\"type\":\"remote_state\",\"state\":\"disconnecting\"," + device(kAuthJson) + "}\n"
            "send {\"type\":\"remote_state\",\"state\":\"disconnected\"," + device(kAuthJson) + "}\n"
            "until-closed\n",
            {"connect_o", kAuthRemote, "two", "words  "},
            {"reconnecting " + kAuthRemote + "\ndisconnecting " + kAuthRemote +
                 "\ndisconnected " + kAuthRemote + "\n",
             "", 0},
            kStart + "remote_connect device=10.0.0.7 password=\"two words\" flag=false\n"},
        ScriptedCase{
            "connect_needs_password",
            "expect save\nuntil-closed\n",
            {"connect", kAuthRemote},
            {"", "authorization is required for device '" + kAuthRemote + "'\n", 1},
            kStart},
        // A server forgot the key the port was connected by: the console
        // asks for the password as a connect without one does, and the
        // connect that gives it goes out.
        ScriptedCase{
            "key_forgotten",
            "expect save\nexpect remote_connect\n"
            "send {\"type\":\"remote_state\",\"state\":\"reconnecting\"," + device(kAuthJson) + "}\n"
            "send {\"type\":\"remote_password\"," + device(kAuthJson) + "}\n"
            "expect remote_connect\n"
            "send {\"type\":\"remote_state\",\"state\":\"connected\"," + device(kAuthJson) + "}\n"
            "until-closed\n",
            {"-c", "connect " + kAuthRemote + " old", "-c", "connect " + kAuthRemote + " new"},
            {"reconnecting " + kAuthRemote + "\nconnected " + kAuthRemote + "\n",
             "authorization is required for device '" + kAuthRemote + "'\n", 0},
            kStart + "remote_connect device=10.0.0.7 password=\"old\" flag=true\n"
                     "remote_connect device=10.0.0.7 password=\"new\" flag=true\n"},
        ScriptedCase{
            "connect_refuses_password",
            "expect save\nuntil-closed\n",
            {"connect", kRemote, "secret"},
            {"", "no authorization is required for device '" + kRemote + "'\n", 1},
            kStart},
        ScriptedCase{
            "disconnect",
            "expect save\nexpect remote_disconnect\n"
            "send {\"type\":\"remote_deleted\"," + device(kRemoteJson) + "}\n"
            "until-closed\n",
            {"disconnect", kRemote},
            {"deleted " + kRemote + "\n", "", 0},
            kStart + "remote_disconnect device=10.0.0.7\n"},
        // Control characters from a daemon reach no terminal: escapes that
        // would retitle the window or clear the screen are shown as \xHH.
        ScriptedCase{
            "control_characters",
            "expect save\nexpect enum_local\n"
            "send {\"type\":\"local_info\",\"devname\":\"1-1\\u001b[8m\",\"info\":{"
            "\"product\":\"Disk\\u001b]0;owned\\u0007\",\"manufacturer\":\"M\\u00fcller\\u009b2J\","
            "\"serial\":\"\\r\\t\\u007f\"}}\n"
            "send {\"type\":\"error\",\"text\":\"bad\\u001b[2J\\n\"}\n"
            "send {\"type\":\"local_enumerated\"}\nuntil-closed\n",
            {"-t", "1000", "ls", "local"},
            {"local 1-1\\x1b[8m, vid 000000, pid 000000, rev 000000, product "
             "'Disk\\x1b]0;owned\\x07', manuf. 'M\u00fcller\\xc2\\x9b2J', serial "
             "'\\x0d\\x09\\x7f'\n",
             "error: bad\\x1b[2J\\x0a\n", 0},
            kStart + "enum_local\n"},
        // An answer after the command's wait is printed in a later wait.
        ScriptedCase{
            "late_answer",
            "expect save\nexpect get_version\nexpect get_loglevel\nsleep 300\n"
            "send {\"type\":\"version\",\"version\":\"late\"}\n"
            "send {\"type\":\"loglevel\",\"level\":9}\nuntil-closed\n",
            {"-c", "version", "-c", "loglevel", "-c", "wait 2"},
            {"version 'late'\nloglevel <invalid value>\n", "", 0},
            kStart + "get_version\nget_loglevel\n"},
        // Events that keep coming extend the wait past its time (timed in
        // the normal build only).
        ScriptedCase{
            "endless_events",
            "expect save\nexpect enum_remote\n"
            "send {\"type\":\"remote_state\",\"state\":\"connected\"," + device(kRemoteJson) + "}\n"
            "sleep 250\n"
            "send {\"type\":\"local_client\",\"flag\":true,\"device\":{\"remote\":false,\"port\":3240,\"devname\":\"1-1.2\"}}\n"
            "sleep 250\n"
            "send {\"type\":\"local_client\",\"flag\":false,\"device\":{\"remote\":false,\"port\":3240,\"devname\":\"1-1.2\"}}\n"
            "sleep 250\n"
            "send {\"type\":\"error\",\"text\":\"still here\"}\n"
            "send {\"type\":\"remote_enumerated\"}\nuntil-closed\n",
            {"-t", console_test::kSanitized ? "2000" : "600", "ls", "remote"},
            {"connected " + kRemote + "\nacquired local:1-1.2@3240\n"
             "released local:1-1.2@3240\n", "error: still here\n", 0},
            kStart + "enum_remote\n"},
        ScriptedCase{
            "hang_up_during_wait",
            "expect save\nexpect enum_local\nclose\n",
            {"-t", "5000", "ls", "local"},
            {"", "onDataAvailable error: Connection reset by peer\n", 1},
            kStart + "enum_local\n"},
        ScriptedCase{
            "malformed_frame",
            "expect save\nexpect enum_local\nframe not json\nuntil-closed\n",
            {"-t", "5000", "ls", "local"},
            {"", "onDataAvailable error: Bad message\n", 1},
            kStart + "enum_local\n"},
        ScriptedCase{
            "oversized_frame",
            "expect save\nexpect enum_local\noversize\nuntil-closed\n",
            {"-t", "5000", "ls", "local"},
            {"", "onDataAvailable error: Message too long\n", 1},
            kStart + "enum_local\n"},
        ScriptedCase{
            "other_protocol",
            "hello {\"type\":\"hello\",\"protocol\":2,\"version\":\"future\"}\n"
            "expect save\nuntil-closed\n",
            {"-t", "5000", "ls", "local"},
            {"", "error: daemon speaks protocol 2, this library speaks 1\n"
                 "onDataAvailable error: Protocol error\n", 1},
            kStart + "enum_local\n"}));

// A daemon that is gone by the time of the next request: the console sends
// into a closed connection and reports it instead of dying of SIGPIPE. The
// console reads its commands from a FIFO, so it waits on that, not on the
// socket, while the daemon closes.
TEST_F(ScriptedDaemonTest, ReportsSendAfterDaemonVanished) {
  if (IsSkipped()) return;
  startDaemon("expect save\nclose\n");
  const std::string fifo = dir_.file("commands");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Command command;
  command.argv = {LUMAPORTC_PATH, "-f", fifo};
  command.env["LUMAPORT_SOCKET"] = socket();
  command.outPath = dir_.file("console.out");
  command.errPath = dir_.file("console.err");
  testing_process::Process console(command);
  expectScriptDone();
  // Non-blocking until the console has opened its end, so a console that
  // never gets there cannot hang the test.
  int writer = -1;
  for (int tries = 0; writer < 0 && tries < 500; ++tries) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) ::usleep(10000);
  }
  ASSERT_GE(writer, 0) << testing_process::readFile(dir_.file("console.err"));
  EXPECT_EQ(::write(writer, "version\n", 8), 8);
  ::close(writer);
  EXPECT_EQ(console.wait(std::chrono::seconds(10)), 1);
  EXPECT_EQ(testing_process::readFile(dir_.file("console.out")), "");
  EXPECT_EQ(testing_process::readFile(dir_.file("console.err")),
            "cannot send 'version': Broken pipe\n");
  EXPECT_EQ(requests(), kStart);
}

}  // namespace
