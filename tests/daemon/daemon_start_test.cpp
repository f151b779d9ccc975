// Starting the real daemon: the command line, the socket file it takes over
// or refuses to steal, and the state file it cannot or can read.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <lumaport/version.h>

#include "daemon_process.h"
#include "state/atomic_file.h"
#include "temp_dir.h"
#include "wire_client.h"

namespace lumaportd {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, so the socket, state file and logs of one test never
// meet those of another.
class DaemonStartTest : public testing::Test {
 protected:
  // Every daemon of one test shares `socket_` and `state_`. A second one needs its own `logName`,
  // so that each log can be read by itself. The caller checks running() when it expects the daemon
  // to stay up, or wait() when it expects it to give up.
  std::unique_ptr<test::DaemonProcess> start(const std::string& logName = "lumaportd.log",
                                             const std::string& sysfs = test::basicSysfs()) {
    return std::make_unique<test::DaemonProcess>(
        socket_, test::DaemonProcess::standard(socket_, sysfs, state_), dir_.file(logName));
  }

  // The exit status on SIGTERM, sent once the daemon has greeted a front-end:
  // its loop runs then, so start() has set up the signals.
  int stopOnceRunning(test::DaemonProcess& daemon) {
    // The client lives until the return, so the daemon gets the signal with a front-end still
    // connected.
    test::WireClient greeted(socket_);
    daemon.signal(SIGTERM);
    return daemon.wait();
  }

  // Declared first because the initializers of the two paths below call it, and members are
  // initialized in order of declaration.
  test::TempDir dir_;
  std::string socket_ = dir_.file("lumaportd.sock");
  std::string state_ = dir_.file("state.json");
};

// Standard output and exit status of lumaportd with `arguments`.
std::pair<std::string, int> runOnce(const std::string& arguments) {
  // The shell splits `arguments` into words, so "--usbip 4000 stray" arrives as three. Standard
  // error is dropped: only standard output is compared.
  FILE* pipe = ::popen((std::string(LUMAPORTD_BINARY) + " " + arguments + " 2>/dev/null").c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  // A daemon ended by a signal gives -1, which matches none of the statuses expected below.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DaemonCommandLine, VersionHelpAndErrors) {
  EXPECT_EQ(runOnce("-V"), std::make_pair(std::string("lumaportd " LUMAPORT_VERSION "\n"), 0));
  EXPECT_EQ(runOnce("--version"), runOnce("-V"));
  auto [help, status] = runOnce("-h");
  // No daemon was run.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(runOnce("--help"), std::make_pair(help, 2));
  for (const char* option : {"--socket", "--sysfs", "--state", "--grace", "--resume",
                             "--foreground", "--help", "--version", "--fingerprint"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  test::TempDir empty;
  EXPECT_EQ(runOnce("--fingerprint --state " + empty.file("state.json")),
            std::make_pair(std::string(), 1))
      << "no host key yet: nothing is made";
  EXPECT_FALSE(std::filesystem::exists(empty.file("host_key")));
  for (const char* wrong :
       {"--no-such-option", "--socket", "--usbip 4000 stray", "stray", "--grace 3601"}) {
    EXPECT_EQ(runOnce(wrong), std::make_pair(std::string(), 2)) << wrong;
  }
}

TEST_F(DaemonStartTest, TheSocketIsPrivateToItsUser) {
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  struct stat info {};
  ASSERT_EQ(::stat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type, which st_mode holds as well, and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What a front-end of user `uid` gets: 0 when the daemon closes the
// connection without a word, 1 when it says something, 2 when it cannot connect.
int connectAs(uid_t uid, const std::string& socketPath) {
  // Only the child changes its user, since setuid() as root cannot be undone; the test itself
  // stays root. The child leaves by _exit(), so it runs no exit handlers and flushes no buffers
  // copied from the test.
  pid_t child = ::fork();
  if (child == 0) {
    // A status of its own, so that a failed change of user is not taken for an answer of the
    // daemon.
    if (::setuid(uid) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // read() gives 0 only at the end of the stream; a byte or an error both count as 1.
    char byte;
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DaemonStartTest, AFrontEndOfAnotherUserIsRefusedAndLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::chmod(dir_.path().c_str(), 0711);  // mkdtemp's 0700 would keep the user out
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  // Connecting to a Unix socket needs write permission on its file, which 0600 gives to the owner
  // alone.
  EXPECT_EQ(connectAs(65534, socket_), 2);  // the socket's mode keeps others out first
  // Past the file's mode, the check of the peer's credentials still refuses.
  ::chmod(socket_.c_str(), 0666);
  EXPECT_EQ(connectAs(65534, socket_), 0);
  EXPECT_NE(daemon->log().find("refused a front-end of user 65534: only root and the "
                               "daemon's user may connect"),
            std::string::npos)
      << daemon->log();
  // Having refused one user, the daemon still serves its own.
  test::WireClient client(socket_);
  client.sendHello();
  EXPECT_TRUE(client.exchange({}).empty());
}

TEST_F(DaemonStartTest, ALiveDaemonsSocketIsNotStolen) {
  auto first = start("first.log");
  ASSERT_TRUE(first->running());
  // Same socket path as the first, which is still listening on it.
  auto second = start("second.log");
  EXPECT_EQ(second->wait(), 1);
  EXPECT_NE(second->log().find("another daemon is already listening on " + socket_),
            std::string::npos)
      << second->log();
  // The second daemon has exited by now, and the path must still lead to the first.
  test::WireClient client(socket_);
  client.sendHello();
  EXPECT_TRUE(client.exchange({}).empty());
}

TEST_F(DaemonStartTest, AStaleSocketFileIsReplaced) {
  // bind() creates the file and close() does not remove it, so a socket file stays behind with
  // nobody listening, as after a daemon that was killed.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  test::WireClient client(socket_);
  client.sendHello();
  EXPECT_TRUE(client.exchange({}).empty());
}

TEST_F(DaemonStartTest, AFileInThePlaceOfTheSocketIsLeftAlone) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the daemon starts.
  std::ofstream(socket_) << "not a socket";
  auto daemon = start();
  EXPECT_EQ(daemon->wait(), 1);
  EXPECT_NE(daemon->log().find(socket_ + " exists and is not a socket"), std::string::npos)
      << daemon->log();
  EXPECT_EQ(readWholeFile(socket_).value_or(""), "not a socket");
}

TEST_F(DaemonStartTest, AnUnreadableStateFileStopsTheStart) {
  // A directory cannot be read as a file even by root, whom permission bits would not stop.
  fs::create_directory(state_);
  auto daemon = start();
  EXPECT_EQ(daemon->wait(), 1);
  EXPECT_NE(daemon->log().find("cannot read " + state_), std::string::npos) << daemon->log();
  // A start that fails here leaves no socket file behind.
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(DaemonStartTest, ACorruptStateFileIsSetAsideAndTheDaemonStarts) {
  // JSON cut off in the middle of a key.
  std::ofstream(state_) << "{\"format\":1,\"remo";
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  // The damaged text is kept byte for byte under the new name.
  EXPECT_EQ(readWholeFile(state_ + ".corrupt").value_or(""), "{\"format\":1,\"remo");
  EXPECT_NE(daemon->log().find("moved it to " + state_ + ".corrupt"), std::string::npos)
      << daemon->log();
  test::WireClient client(socket_);
  client.sendHello();
  // The closing message alone: the daemon started with no remotes.
  EXPECT_EQ(client.exchange({test::message("enum_remote")}),
            std::vector<wire::Message>{test::message("remote_enumerated")});
}

// How many times `text` occurs in `log`.
size_t occurrences(const std::string& log, const std::string& text) {
  size_t count = 0;
  // Searching on from `at + 1` also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST_F(DaemonStartTest, ARootWithoutAUsbBusIsWarnedAboutOnce) {
  const std::string root = dir_.file("empty sysfs");
  fs::create_directory(root);
  auto daemon = start("lumaportd.log", root);
  ASSERT_TRUE(daemon->running()) << daemon->log();
  test::WireClient client(socket_);
  client.sendHello();
  // Has the daemon look for local devices after its start, a further occasion on which the warning
  // could be repeated.
  EXPECT_EQ(client.exchange({test::message("enum_local")}),
            std::vector<wire::Message>{test::message("local_enumerated")});
  // The daemon has exited before the log is counted, so a late second warning would be seen too.
  EXPECT_EQ(stopOnceRunning(*daemon), 0);
  EXPECT_EQ(occurrences(daemon->log(),
                        "lumaportd: warning: no USB bus under " + root +
                            "/bus/usb: sysfs is not mounted there or this machine has no USB "
                            "host controller; no local devices will be listed\n"),
            1u)
      << daemon->log();
}

TEST_F(DaemonStartTest, ARootWithAUsbBusIsNotWarnedAbout) {
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  // Stopped first, so that the log searched covers the whole run.
  EXPECT_EQ(stopOnceRunning(*daemon), 0);
  EXPECT_EQ(daemon->log().find("no USB bus"), std::string::npos) << daemon->log();
}

// Others could plant a kernel record there, or a socket of their own.
TEST_F(DaemonStartTest, AFolderOthersCanWriteIsRefused) {
  const std::string shared = dir_.file("shared");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string socket = shared + "/lumaportd.sock";
  test::DaemonProcess daemon(socket,
                             test::DaemonProcess::standard(socket, test::basicSysfs(), state_),
                             dir_.file("lumaportd.log"));
  EXPECT_EQ(daemon.wait(), 1);
  EXPECT_NE(daemon.log().find("lumaportd: error: cannot use the folder " + shared +
                              " for the control socket: users other than this daemon's can "
                              "write to it\n"),
            std::string::npos)
      << daemon.log();
  EXPECT_FALSE(fs::exists(socket));
}

// A FIFO would block the reader of the record.
TEST_F(DaemonStartTest, AFifoInThePlaceOfTheKernelRecordIsIgnored) {
  const std::string record = dir_.file("kernel_record");
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  auto daemon = start();
  ASSERT_TRUE(daemon->running()) << daemon->log();
  EXPECT_EQ(stopOnceRunning(*daemon), 0);
  EXPECT_NE(daemon->log().find("lumaportd: error: ignored " + record +
                               ": it is not a regular file; nothing it names is given back\n"),
            std::string::npos)
      << daemon->log();
}

}  // namespace
}  // namespace lumaportd
