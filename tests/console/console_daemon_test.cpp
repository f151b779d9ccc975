// lumaportc against the real lumaportd on the fixture sysfs tree: every case
// is a sequence of console runs against one fresh daemon, each compared by
// its exact standard output, standard error and exit status.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lumaport/version.h>

#include "console_run.h"
#include "emulation.h"
#include "process.h"

namespace {

using console_test::Outcome;
using testing_process::Command;
using Input = Command::Input;

// The devices of the fixture tree in listing order. The hub 1-1, which a share refuses, is not
// among them, and an empty attribute still prints its pair of quotes.
const char kLocal[] =
    "local 1-1.2, vid 0x046d, pid 0xc52b, rev 0x1211, product 'Wireless "
    "Receiver', manuf. 'Acme', serial ''\n"
    "local 1-1.3, vid 0x0781, pid 0x5581, rev 0x0100, product 'Flash Drive', "
    "manuf. 'Acme Storage', serial '4C530001'\n"
    "local 2-1, vid 0x1a86, pid 0x7523, rev 0x0264, product '', manuf. '', "
    "serial ''\n";

// Printed both by -l and by help without a topic. It holds three names that the rows of the full
// help below leave out: help, version and wait.
const char kCommandList[] =
    "COMMANDS:\n  add\n  break\n  connect\n  connect_once\n  daemon\n"
    "  disconnect\n  explore\n  help\n  loglevel\n  ls\n  rm\n  share\n"
    "  unshare\n  version\n  wait\n";

// The tabs are part of the expected text: they line up the second column, and continuation lines
// start with five of them. The usage of a single command is laid out differently, with two tabs or
// a newline between syntax and text, so the usage texts further down cannot be cut from here.
const char kHelpRows[] =
    "Commands:\n"
    "  add <device>\t\t\t\tadd remote USB port\n"
    "  break <device>\t\t\tforce disconnect client from local USB port\n"
    "  connect <device> [password]\t\tconnect to remote USB port, reconnect on "
    "error\n"
    "  connect_once <device> [password]\tconnect to remote USB port, do not "
    "reconnect on error\n"
    "  daemon <reload|stop>\t\t\t'reload' has the same effect as kill -SIGHUP,"
    "\n\t\t\t\t\t'stop' will terminate the daemon\n"
    "  disconnect <device>\t\t\tdisconnect from remote USB port\n"
    "  explore host1 [host2 ...]\t\tlist shared USB ports on given host(s)\n"
    "  loglevel [emergency|alert|critical|error|warning|notice|info|debug]\n"
    "\t\t\t\t\tget or set loglevel of the daemon\n"
    "  ls <local|shared|remote|net>\t\tlist local, shared or remote USB ports "
    "on localhost\n\t\t\t\t\tor shared USB ports on network\n"
    "  rm <device>\t\t\t\tdelete remote USB port\n"
    "  share tcp_port devname [nickname encrypt compress password]\n"
    "\t\t\t\t\tshares local USB port on given tcp_port\n"
    "\t\t\t\t\t'encrypt' can be number (set if non-zero) or "
    "[y|yes|true|encrypt]\n"
    "\t\t\t\t\t'compress' can be number (set if non-zero) or "
    "[y|yes|true|compress]\n"
    "  unshare <device> | all\t\tunshare local USB port or all ports\n";

// The default in the timeout row is the 100 ms that -v reports as elapsed in the "sources" case,
// so a new default changes both.
const char kOptions[] =
    "Options:\n"
    "  -h [ --help ]               show this help message\n"
    "  -l [ --list ]               show command list\n"
    "  -c [ --command ] arg        execute command and exit\n"
    "  -f [ --file ] arg           execute commands from file and exit\n"
    "  -t [ --timeout ] arg (=100) milliseconds to wait for response from the "
    "daemon\n"
    "  -v [ --verbose ]            verbose mode\n"
    "  -V [ --version ]            get program version\n";

// Must stay above kHelp, which copies it: globals of one source file are initialised in the order
// of their definitions.
const std::string kBanner = std::string("lumaportc ") + LUMAPORT_VERSION + "\n";
// The usage line carries the program's path, hence the macro and not a fixed name.
const std::string kHelp = kBanner + "Usage: " LUMAPORTC_PATH
                          " [OPTIONS] [COMMAND]\n\n" + kOptions + kHelpRows;

// Expected with two statuses: 0 when asked for with "h share", 1 when share gets too few
// arguments. It goes to standard output both times.
const char kShareUsage[] =
    "share tcp_port devname [nickname encrypt compress password]\n"
    "shares local USB port on given tcp_port\n"
    "'encrypt' can be number (set if non-zero) or [y|yes|true|encrypt]\n"
    "'compress' can be number (set if non-zero) or [y|yes|true|compress]\n";
// The argument of ls may be shortened but not lengthened: "loca" lists the local ports, while
// "locale" and "nets" match nothing and bring this text.
const char kLsUsage[] =
    "ls <local|shared|remote|net>\t\tlist local, shared or remote USB ports on "
    "localhost or shared USB ports on network\n";
const char kLoglevelUsage[] =
    "loglevel [emergency|alert|critical|error|warning|notice|info|debug]\t\tget "
    "or set loglevel of the daemon\n";

// One console run. In args, expected texts and the input, {port} and {port2}
// stand for free TCP ports and {dir} for the test's private directory.
struct ConsoleRun {
  // Each element is expanded and passed on by itself. Nothing here splits at blanks, so "ls local"
  // after -c stays one string.
  std::vector<std::string> args;
  // A command that the console rejects itself gives status 1. When the daemon refuses, as for
  // sharing the hub 1-1, the text goes to standard error and the status is still 0.
  Outcome expected;
  // Rows that give only arguments and outcome get these two defaults. The kind of input matters
  // when the arguments hold no command: text is then read as commands, while a terminal or a
  // closed input ends in "command expected".
  Input input = Input::kNull;
  std::string text = "";
};

struct Case {
  const char* name;
  // The runs share one daemon, so their order is part of the case: in share_unshare, ls shows the
  // port only because the run before it shared it.
  std::vector<ConsoleRun> runs;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Case. Reports then show the case's name where they would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* stream) { *stream << c.name; }

// Gives each test a daemon, a directory and a pair of ports of its own, since GoogleTest builds a
// new fixture object for each test. Shares and remote ports left by one case therefore do not show
// up in the listings of another.
class ConsoleDaemonTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests of this fixture need
    // no check of their own.
    if (!console_test::runningAsRoot()) GTEST_SKIP() << "lumaportc needs root";
    Command command;
    // The device tree comes from the fixture, and state, rules and socket lie in the private
    // directory, so the expected listings do not depend on what is plugged into the machine.
    command.argv = {LUMAPORTD_PATH, "--foreground", "--socket", socket(),
                    "--sysfs", SYSFS_FIXTURE, "--state", dir_.file("state"),
                    "--listen", "off", "--rules-dir", dir_.path()};
    command.errPath = dir_.file("daemon.log");
    daemon_ = std::make_unique<testing_process::Process>(command);
    // A console started before the socket exists would only report that it cannot open the
    // connection. The daemon's standard error goes to the log file, which is why a failure prints
    // that file.
    ASSERT_TRUE(testing_process::waitForSocket(socket()))
        << testing_process::readFile(dir_.file("daemon.log"));
    port_ = std::to_string(testing_process::freeTcpPort());
    // A second call may return the number given before. With equal ports the expected texts could
    // not tell a share on {port} from one on {port2}, so drawing repeats until they differ.
    do port2_ = std::to_string(testing_process::freeTcpPort());
    while (port2_ == port_);
  }

  // Within the fixture this name hides the system call socket(), so a test that needs the call has
  // to write ::socket.
  std::string socket() const { return dir_.file("lumaportd.sock"); }

  // Works on its own copy and replaces each occurrence of the three names: with port 40001,
  // "local:1-1.2@{port}" becomes "local:1-1.2@40001". Text without placeholders comes back
  // unchanged.
  std::string expand(std::string text) const {
    // The closing brace belongs to the name, so {port} does not match the start of {port2} and the
    // order of these two does not matter.
    const std::pair<std::string, std::string> names[] = {
        {"{port}", port_}, {"{port2}", port2_}, {"{dir}", dir_.path()}};
    // The search resumes behind the inserted value, so a value that contained its own placeholder
    // could not keep the loop going for ever.
    for (const auto& name : names)
      for (auto at = text.find(name.first); at != std::string::npos;
           at = text.find(name.first, at + name.second.size()))
        text.replace(at, name.first.size(), name.second);
    return text;
  }

  // Declared before daemon_ and so destroyed after it: the directory with the socket, log and
  // state outlives the process object that uses them.
  testing_process::TempDir dir_;
  // Stays null in a skipped test, because SetUp returns before creating the process.
  std::unique_ptr<testing_process::Process> daemon_;
  std::string port_, port2_;
};

TEST_P(ConsoleDaemonTest, PrintsExactly) {
  // Counts from 0 and serves only the failure message, to tell which run of the case went wrong.
  int step = 0;
  for (const ConsoleRun& run : GetParam().runs) {
    std::vector<std::string> args;
    for (const std::string& arg : run.args) args.push_back(expand(arg));
    // Both texts go through the same expansion as the arguments, so the ports in the expected
    // output are the ones the command was given.
    const Outcome expected{expand(run.expected.out), expand(run.expected.err),
                           run.expected.status};
    // EXPECT lets the remaining runs go on after a mismatch. As they build on the same daemon,
    // later failures may only follow from the first, so start with the lowest run number.
    EXPECT_EQ(console_test::runPatiently(socket(), args, run.input, expand(run.text)),
              expected)
        << "run " << step << "; daemon log:\n"
        << testing_process::readFile(dir_.file("daemon.log"));
    ++step;
  }
}

// Keeps its placeholder until expand() runs, since SetUp picks the port anew for each test. Rows
// append settings to it, such as ",auth,enc,nick=office".
const std::string kShared = "local:1-1.2@{port}";

// A command may be shortened to a prefix that fits one name: "v" runs version, while "l" fits
// loglevel and ls and is refused. A full name wins over a longer one that starts with it, so
// connect works beside connect_once. In remote_ports, add turns what it is given into a remote
// port: "local:1-1.2@{port2}" becomes localhost with usb1 and port1.2, and a TCP port alone gets
// the host TDCallbackServer and reverse=*.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleDaemonTest,
    ::testing::Values(
        Case{"help", {{{"-h"}, {kHelp, "", 0}}, {{"-h", "-V"}, {kHelp, "", 0}}}},
        Case{"version", {{{"-V"}, {kBanner, "", 0}}}},
        Case{"list", {{{"-l"}, {kCommandList, "", 0}}}},
        Case{"help_command",
             {{{"help"}, {kCommandList, "", 0}},
              {{"help", "connect"},
               {"connect <device> [password]\t\tconnect to remote USB port, "
                "reconnect on error\n",
                "", 0}},
              {{"help", "version"}, {"version\t\tget version of the daemon\n", "", 0}},
              {{"help", "loglevel"}, {kLoglevelUsage, "", 0}},
              {{"h", "share"}, {kShareUsage, "", 0}},
              {{"help", "conn"}, {"", "bad help topic 'conn'\n", 1}}}},
        Case{"lookup_errors",
             {{{"LS"}, {"", "unknown command 'LS'\n", 1}},
              {{"--foo"}, {"", "unknown command '--foo'\n", 1}},
              {{"c"}, {"", "ambiguous command 'c' => connect, connect_once\n", 1}},
              {{"l"}, {"", "ambiguous command 'l' => loglevel, ls\n", 1}},
              {{"d"}, {"", "ambiguous command 'd' => daemon, disconnect\n", 1}},
              {{"conn", "remote:h:1/a/b"},
               {"", "ambiguous command 'conn' => connect, connect_once\n", 1}}}},
        Case{"prefixes",
             {{{"ls", "l"}, {kLocal, "", 0}},
              {{"l", "local"}, {"", "ambiguous command 'l' => loglevel, ls\n", 1}},
              {{"v"}, {"version 'lumaportd " LUMAPORT_VERSION "'\n", "", 0}},
              {{"connect_o"},
               {"connect_once <device> [password]\t\tconnect to remote USB port, "
                "do not reconnect on error\n",
                "", 1}}}},
        Case{"ls",
             {{{"ls", "local"}, {kLocal, "", 0}},
              {{"ls", "loca"}, {kLocal, "", 0}},
              {{"ls"}, {kLsUsage, "", 1}},
              {{"ls", "x"}, {kLsUsage, "", 1}},
              {{"ls", "locale"}, {kLsUsage, "", 1}},
              {{"ls", "nets"}, {kLsUsage, "", 1}},
              {{"ls", "shared"}, {"", "", 0}},
              {{"ls", "remote"}, {"", "", 0}}}},
        Case{"share_unshare",
             {{{"share", "{port}", "1-1.2", "office", "y", "no", "my secret"},
               {"shared " + kShared + ",auth,enc,nick=office\n", "", 0}},
              {{"ls", "shared"}, {"shared " + kShared + ",auth,enc,nick=office\n", "", 0}},
              {{"share", "{port2}", "1-1.3", "office", "Encrypt", "Compress"},
               {"shared local:1-1.3@{port2},enc,comp,nick=office\n", "", 0}},
              {{"unshare", kShared + ",auth,enc,nick=office"},
               {"unshared " + kShared + ",auth,enc,nick=office\n", "", 0}},
              {{"unshare", kShared}, {"", "error: cannot unshare 1-1.2: it is not shared\n", 0}},
              {{"unshare", "all"}, {"unshared local:1-1.3@{port2},enc,comp,nick=office\n", "", 0}},
              {{"ls", "shared"}, {"", "", 0}}}},
        Case{"share_words",
             {{{"share", "{port}", "1-1.2", "my port", "2"},
               {"shared " + kShared + ",nick=my\n", "", 0}},
              // A device text is shared with the settings it carries.
              {{"share", kShared}, {"shared " + kShared + "\n", "", 0}}}},
        Case{"share_errors",
             {{{"share"}, {kShareUsage, "", 1}},
              {{"share", "{port}"}, {kShareUsage, "", 1}},
              {{"share", "0", "1-1.2"}, {"", "bad tcp_port value '0'\n", 1}},
              {{"share", "65536", "1-1.2"}, {"", "bad tcp_port value '65536'\n", 1}},
              {{"share", "abc", "1-1.2"}, {"", "bad tcp_port value 'abc'\n", 1}},
              {{"share", "fe80::1:3240", "1-1.2"},
               {"", "bad tcp_port value 'fe80::1:3240'\n", 1}},
              {{"share", "{port}", "xyz"}, {"", "cannot create device 'xyz'\n", 1}},
              {{"share", "{port}", "1-1"}, {"", "error: cannot share 1-1: it is a hub\n", 0}},
              {{"share", "{port}", "9-9"}, {"", "error: cannot share 9-9: no such USB device\n", 0}},
              {{"unshare"}, {"unshare <device> | all\t\tunshare local USB port or all ports\n", "", 1}},
              {{"unshare", "All"}, {"", "invalid device 'All'\n", 1}},
              {{"break"}, {"break <device>\t\tforce disconnect client from local USB port\n", "", 1}},
              {{"break", "1-1.2"}, {"", "invalid device '1-1.2'\n", 1}}}},
        Case{"break",
             {{{"share", "{port}", "1-1.2"}, {"shared " + kShared + "\n", "", 0}},
              {{"break", kShared}, {"", "error: no client is using " + kShared + "\n", 0}}}},
        Case{"remote_ports",
             {{{"add", "{port}"},
               {"disconnected remote:TDCallbackServer:{port}/TDManualHub/TDManualPort,reverse=*\n", "", 0}},
              {{"add", "127.0.0.1:{port}"},
               {"disconnected remote:127.0.0.1:{port}/TDManualHub/TDManualPort\n", "", 0}},
              {{"add", "local:1-1.2@{port2},enc"},
               {"disconnected remote:localhost:{port2}/usb1/port1.2,enc\n", "", 0}},
              {{"ls", "remote"},
               {"disconnected remote:TDCallbackServer:{port}/TDManualHub/TDManualPort,reverse=*\n"
                "disconnected remote:127.0.0.1:{port}/TDManualHub/TDManualPort\n"
                "disconnected remote:localhost:{port2}/usb1/port1.2,enc\n", "", 0}},
              {{"rm", "remote:127.0.0.1:{port}/TDManualHub/TDManualPort"},
               {"deleted remote:127.0.0.1:{port}/TDManualHub/TDManualPort\n", "", 0}},
              {{"rm", "remote:127.0.0.1:{port}/TDManualHub/TDManualPort"},
               {"", "error: cannot delete remote:127.0.0.1:{port}/TDManualHub/TDManualPort: no such remote port\n", 0}},
              {{"ls", "remote"},
               {"disconnected remote:TDCallbackServer:{port}/TDManualHub/TDManualPort,reverse=*\n"
                "disconnected remote:localhost:{port2}/usb1/port1.2,enc\n", "", 0}}}},
        Case{"remote_errors",
             {{{"add", "127.0.0.1:"}, {"", "bad tcp_port value ''\n", 1}},
              {{"add", "host:0"}, {"", "bad tcp_port value '0'\n", 1}},
              {{"add", "host:65536"}, {"", "bad tcp_port value '65536'\n", 1}},
              {{"rm", "x"}, {"", "invalid device 'x'\n", 1}},
              {{"disconnect", "x"}, {"", "invalid device 'x'\n", 1}},
              {{"connect", "x"},
               {"connect <device> [password]\t\tconnect to remote USB port, "
                "reconnect on error\n", "", 1}}}},
        Case{"loglevel",
             {{{"loglevel", "debug"}, {"loglevel debug\n", "", 0}},
              {{"loglevel"}, {"loglevel debug\n", "", 0}},
              {{"lo", "error"}, {"loglevel error\n", "", 0}},
              {{"loglevel", "verbose"}, {kLoglevelUsage, "", 1}}}},
        Case{"daemon_version",
             {{{"version"}, {"version 'lumaportd " LUMAPORT_VERSION "'\n", "", 0}},
              {{"version", "x"}, {"version\t\tget version of the daemon\n", "", 1}},
              {{"daemon"}, {"daemon <reload|stop>\t\t'reload' has the same effect as "
                            "kill -SIGHUP, 'stop' will terminate the daemon\n", "", 1}},
              {{"daemon", "restart"}, {"daemon <reload|stop>\t\t'reload' has the same effect as "
                            "kill -SIGHUP, 'stop' will terminate the daemon\n", "", 1}},
              {{"daemon", "stopp"}, {"daemon <reload|stop>\t\t'reload' has the same effect as "
                            "kill -SIGHUP, 'stop' will terminate the daemon\n", "", 1}},
              // Once the socket is closed no wait follows: an endless wait ends at once.
              {{"-c", "daemon rel", "-c", "wait", "-c", "wait 1"}, {"", "", 0}},
              {{"-c", "daemon rel", "-c", "version"},
               {"", "cannot send 'version': Bad file descriptor\n", 1}}}},
        Case{"wait_values",
             {{{"wait", "0"}, {"", "invalid wait timeout value '0'\n", 1}},
              {{"wait", "abc"}, {"", "invalid wait timeout value 'abc'\n", 1}},
              {{"wait", "1e10"}, {"", "invalid wait timeout value '1e10'\n", 1}},
              {{"wait", "inf"}, {"", "invalid wait timeout value 'inf'\n", 1}},
              {{"wait", "nan"}, {"", "invalid wait timeout value 'nan'\n", 1}},
              {{"w", "0.2"}, {"", "", 0}}}},
        Case{"sources",
             {{{"-c", "ls local", "-c", "ls shared"}, {kLocal, "", 0}},
              {{"-f", "{dir}/commands"}, {"", "cannot open file '{dir}/commands'\n", 1}},
              {{"-f", "{dir}"}, {"", "cannot read file '{dir}'\n", 1}},
              {{}, {kLocal, "", 0}, Input::kText, "\n# listing\n   \n  ls local  \n  # done\n"},
              {{}, {"", "", 0}, Input::kText, ""},
              {{}, {"", "command expected, try -h[elp]\n", 1}, Input::kTerminal},
              // A closed standard input is no source (and the socket that
              // takes its descriptor is not read as one).
              {{}, {"", "command expected, try -h[elp]\n", 1}, Input::kClosed},
              {{"ls", "local"}, {kLocal, "", 0}, Input::kClosed},
              {{"-c", "wait 0.0004", "-c", "ls local"},
               {"", "invalid wait timeout value '0.0004'\n", 1}},
              {{"-t", "0", "-c", "help ls"},
               {kLsUsage, "invalid wait timeout value '0'\n", 1}},
              {{"-t", "abc"}, {"", "the argument ('abc') for option '--timeout' is invalid\n", 1}},
              {{"-t", "5", "-t", "6", "ls", "local"},
               {"", "option '--timeout' cannot be specified more than once\n", 1}},
              {{"-v", "help", "ls"}, {kLsUsage, "wait timeout 100 ms. elapsed\n", 0}},
              {{"-v", "-t", "250", "-c", "help ls"},
               {kLsUsage, "wait timeout 250 ms. elapsed\n", 0}}}}));

// The default wait of 100 ms is what is under test here: the daemon answers a
// share at once, although hashing its password takes longer than that.
// Under the sanitizers the console waits patiently and only the answer counts.
TEST_F(ConsoleDaemonTest, AnswersAShareWithAPasswordWithinTheDefaultWait) {
  // port_ is used directly because these arguments do not pass through expand(). The "y" turns
  // encryption on, the "n" leaves compression off, and the password shows in the answer only as
  // "auth".
  const std::vector<std::string> share{"share", port_, "1-1.2", "office", "y", "n", "secret"};
  EXPECT_EQ(console_test::kSanitized ? console_test::runPatiently(socket(), share)
                                     : console_test::runConsole(socket(), share),
            (Outcome{"shared local:1-1.2@" + port_ + ",auth,enc,nick=office\n", "", 0}));
}

// A tree of 5,000 devices (50 root hubs of 100 devices each) is listed
// whole within the default wait: the daemon answers from memory.
TEST(ConsoleLargeTreeTest, ListsFiveThousandDevicesWithinTheDefaultWait) {
  // This test does not use the fixture, so it repeats the root check and starts a daemon of its
  // own on the tree it builds.
  if (!console_test::runningAsRoot()) GTEST_SKIP() << "lumaportc needs root";
  if (console_test::kSanitized) GTEST_SKIP() << "timed in the normal build only";
  SKIP_UNDER_EMULATOR("the default wait is timed for programs that run at native speed");
  testing_process::TempDir dir;
  // The daemon is given the path up to "sysfs"; the rest is where Linux lists USB devices below
  // that root.
  const std::string devices = dir.file("sysfs/bus/usb/devices");
  // Writes the directory of one device. Root hubs pass 100 for maxchild and the devices on them 0;
  // id becomes the product id.
  auto write = [&devices](const std::string& name, const std::string& maxchild, int id) {
    const std::string path = devices + "/" + name;
    std::filesystem::create_directories(path);
    // Room for four digits and the terminating null; the mask below keeps the number within ffff.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", id & 0xffff);
    // The first pair spells out its type, which fixes the element type of the list, so the others
    // can be bare braces. No manufacturer or serial is written, and the expected line below shows
    // both as empty quotes.
    for (const auto& [attribute, text] :
         {std::pair<std::string, std::string>{"idVendor", "1d6b"}, {"idProduct", hex},
          {"bcdDevice", "0100"}, {"product", "Device " + name}, {"maxchild", maxchild}}) {
      testing_process::writeFile(path + "/" + attribute, text + "\n");
    }
  };
  // Writes 50 hub and 5000 device directories before the daemon starts. The ids do not collide:
  // hubs use 1 to 50, bus 1 uses 101 to 200, bus 2 uses 201 to 300, and so on up to 5100 for
  // 50-100.
  for (int bus = 1; bus <= 50; ++bus) {
    write("usb" + std::to_string(bus), "100", bus);
    for (int port = 1; port <= 100; ++port) {
      write(std::to_string(bus) + "-" + std::to_string(port), "0", bus * 100 + port);
    }
  }
  Command command;
  command.argv = {LUMAPORTD_PATH, "--foreground", "--socket", dir.file("lumaportd.sock"),
                  "--sysfs", dir.file("sysfs"), "--state", dir.file("state"), "--listen", "off",
                  "--rules-dir", dir.path()};
  command.errPath = dir.file("daemon.log");
  testing_process::Process daemon(command);
  ASSERT_TRUE(testing_process::waitForSocket(dir.file("lumaportd.sock")));

  // Uses runConsole and not runPatiently, so that the default wait applies. A listing cut short by
  // it fails the count below.
  const Outcome listed = console_test::runConsole(dir.file("lumaportd.sock"), {"ls", "local"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  // One line for each device. The root hubs are not listed, or the count would be 5050.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 5000);
  // The product id is 50 * 100 + 100 = 5100, which is 13ec in hex. That 50-100 ends the list also
  // shows that names are ordered by number: sorted as text, 9-99 would come last.
  const std::string last =
      "local 50-100, vid 0x1d6b, pid 0x13ec, rev 0x0100, product 'Device 50-100', manuf. '', "
      "serial ''\n";
  // With shorter output the subtraction below would wrap around and substr would throw, so the
  // test stops here instead.
  ASSERT_GE(listed.out.size(), last.size());
  EXPECT_EQ(listed.out.substr(listed.out.size() - last.size()), last);
}

// A command file: blank and "#" lines skipped, blanks around commands dropped.
TEST_F(ConsoleDaemonTest, RunsCommandFiles) {
  testing_process::writeFile(dir_.file("commands"),
                             "# a listing\n\n   \t\n   ls local   \n  # ls shared\n");
  // The five lines hold one command, so the listing appears once and nothing reaches standard
  // error.
  EXPECT_EQ(console_test::runPatiently(socket(), {"-f", dir_.file("commands")}),
            (Outcome{kLocal, "", 0}));
  // A wait line makes the file wait, although file lines otherwise do not.
  testing_process::writeFile(dir_.file("waits"), "ls local\nwait 1\n");
  // A wait of 0 is refused after -c, as the "sources" case shows. Empty standard error and status
  // 0 therefore mean that the -t value is not used as a wait here. The words after the options run
  // as one more command, after the lines of the file.
  EXPECT_EQ(console_test::runConsole(socket(), {"-t", "0", "-f", dir_.file("waits"), "help", "ls"}),
            (Outcome{std::string(kLocal) + kLsUsage, "", 0}));
}

// The first wait takes the daemon's hello: a daemon whose hello cannot be
// delivered drops the connection, stop request and all.
TEST_F(ConsoleDaemonTest, StopsTheDaemon) {
  // "s" is enough for stop, since the only other choice is reload.
  EXPECT_EQ(console_test::runConsole(socket(), {"-c", "wait 1", "-c", "daemon s"}),
            (Outcome{"", "", 0}));
  // Waiting for the exit first makes sure that the next run does not meet a daemon that is still
  // closing down.
  EXPECT_EQ(daemon_->wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(console_test::runConsole(socket(), {"ls", "local"}),
            (Outcome{"", "cannot open socket connection with daemon\n", 1}));
}

TEST(ConsoleWithoutDaemonTest, ReportsNoConnection) {
  if (!console_test::runningAsRoot()) GTEST_SKIP() << "lumaportc needs root";
  testing_process::TempDir dir;
  // The connection comes before the commands, so even -l and help, which only print fixed texts,
  // fail without a daemon.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", "local"}, {"-l"}, {"-v", "-c", "help"}})
    EXPECT_EQ(console_test::runConsole(dir.file("none"), args),
              (Outcome{"", "cannot open socket connection with daemon\n", 1}));
  // Help and version need no daemon.
  EXPECT_EQ(console_test::runConsole(dir.file("none"), {"-V"}).status, 0);
}

TEST(ConsoleAsUserTest, RefusesToRun) {
  // Only root can switch to another user, so this test needs root to show that the console refuses
  // everyone else, even for -h.
  if (!console_test::runningAsRoot()) GTEST_SKIP() << "setpriv needs root";
  EXPECT_EQ(console_test::runConsoleAsNobody({"-h"}),
            (Outcome{"", "Please start program as root!!\n", 1}));
}

}  // namespace
