/*
 * Tests how a session outlives its daemon process through the service manager's descriptor store.
 * The parameterized cases build stored descriptors, pass them to keptSessions and watch the far
 * end of a socketpair to learn whether the socket handed over is still open. SessionMemory is
 * checked by mapping one memory twice. For ServiceManager a datagram socket stands in for the
 * manager on the sending side, and a forked child plays the restarted process on the receiving
 * side. The environment variables involved belong to the whole process, so they have to be set
 * before the ServiceManager under test is used.
 */
#include "state/kept_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datapath/session_memory.h"
#include "state/service_manager.h"
#include "temp_dir.h"

namespace lumaportd {
namespace {

// A memory holding `record`, of the current format unless told.
int memoryWith(const std::string& record) {
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(8192);
  memory->setRecord(record);
  // The duplicate refers to the same memory file, so the record stays reachable after `memory` is
  // destroyed at the return. Whoever receives the number has to close it.
  return ::dup(memory->fd());
}

// Whether the other end of a socketpair sees its end shut or closed.
bool sawEnd(int otherEnd) {
  char byte;
  // An orderly end of stream reads as 0. A peer that is still open with nothing to read gives -1
  // at once because of MSG_DONTWAIT, so an open socket doesn't block the test.
  return ::recv(otherEnd, &byte, 1, MSG_DONTWAIT) == 0;
}

// One case: descriptors as a previous process left them, and what must come of them. An empty
// `warning` marks a takeover and needs `sessions` to be at least 1, because the test then looks at
// the first session.
struct Stored {
  // Becomes the last part of the gtest name, so it must be unique among the cases and hold no
  // spaces or punctuation.
  const char* name;
  // Makes what is handed back; `kernelEnd` is the other end of the socket
  // it hands back, if any.
  std::function<StoredDescriptors(int kernelSide)> make;
  size_t sessions;       // taken over
  // Matched as a substring, so a case may give just the part that sets it apart.
  std::string warning;   // what the log says, when it refuses
};

class KeptSessionsTest : public testing::TestWithParam<Stored> {};

TEST_P(KeptSessionsTest, TakesWhatIsASessionAndEndsTheRest) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<std::string> lines;
  Logger logger([&lines](int, const std::string& line) { lines.push_back(line); });
  // pair[0] goes to the code under test here and the test doesn't close it afterwards. An end seen
  // on pair[1] is therefore that code's doing.
  std::vector<StoredDescriptors> stored{GetParam().make(pair[0])};
  std::vector<KeptSession> sessions =
      keptSessions(std::move(stored), SessionMemory::kFormat, logger);
  // Fatal on a mismatch, since front() below needs a session to exist.
  ASSERT_EQ(sessions.size(), GetParam().sessions);
  if (GetParam().warning.empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(sessions.front().role(), "loan");
    // Has to come before clear(): it shows that taking over leaves the socket open, and the check
    // at the end shows that dropping the session ends it.
    EXPECT_FALSE(sawEnd(pair[1]));
    sessions.clear();  // nobody took it: it ends
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(GetParam().warning), std::string::npos) << lines[0];
  }
  // Holds on both paths: after a refusal the socket was ended by keptSessions, after a takeover by
  // the destroyed KeptSession.
  EXPECT_TRUE(sawEnd(pair[1]));
  ::close(pair[1]);
}

const std::string kLoan = "device=1-1\nrole=loan\n";

INSTANTIATE_TEST_SUITE_P(
    Stored, KeptSessionsTest,
    testing::Values(
        Stored{"AMemoryAndItsKernelSide",
               [](int kernelSide) {
                 return StoredDescriptors{"session.loan.1", {memoryWith(kLoan), kernelSide}};
               },
               1, ""},
        Stored{"TheKernelSideFirst",
               [](int kernelSide) {
                 // Same content in reverse order: the memory and the socket must be told apart by
                 // what they are, not by their position.
                 return StoredDescriptors{"session.loan.1", {kernelSide, memoryWith(kLoan)}};
               },
               1, ""},
        Stored{"AForeignName",
               [](int kernelSide) {
                 return StoredDescriptors{"listener", {kernelSide}};
               },
               0, "closed 1 descriptors that the service manager handed back as \"listener\": "
                  "no session of this daemon"},
        Stored{"NoMemory",
               [](int kernelSide) {
                 return StoredDescriptors{"session.loan.1", {kernelSide}};
               },
               0, "cannot take over the session session.loan.1 of the previous process: it is "
                  "kept as 0 memories and 1 sockets, not one memory and at most one socket; "
                  "it ends"},
        Stored{"TwoMemories",
               [](int kernelSide) {
                 return StoredDescriptors{"session.loan.1",
                                          {memoryWith(kLoan), memoryWith(kLoan), kernelSide}};
               },
               0, "it is kept as 2 memories and 1 sockets"},
        Stored{"AnotherFormat",
               [](int kernelSide) {
                 // The format number is a 32-bit value at byte 8 of the file, overwritten after
                 // the record is in place. The expected text spells out formats 2 and 1, so it has
                 // to change whenever kFormat does.
                 std::unique_ptr<SessionMemory> memory = SessionMemory::create(0);
                 memory->setRecord(kLoan);
                 // As a newer version would have written it.
                 const std::uint32_t newer = SessionMemory::kFormat + 1;
                 ::pwrite(memory->fd(), &newer, sizeof newer, 8);
                 return StoredDescriptors{"session.loan.1", {::dup(memory->fd()), kernelSide}};
               },
               0, "its state is of format 2, this daemon reads format 1; it ends"},
        Stored{"NoRole",
               [](int kernelSide) {
                 return StoredDescriptors{"session.loan.1",
                                          {memoryWith("device=1-1\n"), kernelSide}};
               },
               0, "the record has no role"},
        Stored{"AFileThatIsNoMemory",
               [](int kernelSide) {
                 // An ordinary file beside the socket: the complaint expected is about the file
                 // itself, not about the number of memories and sockets.
                 return StoredDescriptors{"session.loan.1",
                                          {::open("/etc/hostname", O_RDONLY), kernelSide}};
               },
               0, "not a sealed memory file"}),
    [](const testing::TestParamInfo<Stored>& info) { return info.param.name; });

TEST(SessionMemoryTest, ACopyMappedAgainHoldsTheCountsAndTheRecord) {
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(1 << 16);
  memory->counts().appended = 5000;
  memory->counts().acknowledged = 4000;
  memory->counts().delivered = 77;
  memory->setRecord("role=link\n");
  std::memcpy(memory->ring() + 4000, "held", 4);
  // Adopts a duplicate, so that `memory` and `again` each have a descriptor of their own for the
  // same file.
  std::unique_ptr<SessionMemory> again = SessionMemory::adopt(::dup(memory->fd()));
  EXPECT_EQ(again->capacity(), 1u << 16);
  EXPECT_EQ(again->counts().appended, 5000u);
  EXPECT_EQ(again->counts().acknowledged, 4000u);
  EXPECT_EQ(again->counts().delivered, 77u);
  EXPECT_EQ(again->record(), "role=link\n");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again->ring()) + 4000, 4), "held");
  // Counts that do not add up are no session's.
  again->counts().acknowledged = 6000;
  // The write through `again` is visible here because both map the same file. 6000 acknowledged
  // out of 5000 appended is impossible, whereas the 4000 before was accepted.
  EXPECT_THROW(SessionMemory::adopt(::dup(memory->fd())), SessionMemoryError);
}

// The service manager's side of the notify socket, as a test plays it.
class NotifySocket {
 public:
  // path_ is built from dir_, which works because dir_ is declared first and so constructed first.
  NotifySocket() : path_(dir_.path() / "notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte is left out of the copy and stays zero from the initialization, which keeps
    // the path terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }

  // The next message, and the descriptors it carried (closed here).
  std::string receive(size_t& descriptors) {
    char text[512];
    char control[CMSG_SPACE(8 * sizeof(int))];
    iovec piece{text, sizeof text};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    descriptors = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_type != SCM_RIGHTS) continue;
      // cmsg_len includes the header. With two descriptors and a 16-byte header it is 24, and (24
      // - 16) / 4 gives 2.
      descriptors = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      // Receiving SCM_RIGHTS opens new descriptors in this process, which would leak if they
      // weren't closed.
      for (size_t i = 0; i < descriptors; ++i) {
        ::close(reinterpret_cast<int*>(CMSG_DATA(header))[i]);
      }
    }
    return size < 0 ? "" : std::string(text, static_cast<size_t>(size));
  }

 private:
  test::TempDir dir_;
  std::string path_;
  int fd_;
};

TEST(ServiceManagerTest, KeepsAndForgetsUnderTheSessionsName) {
  // Comes before the manager, so that NOTIFY_SOCKET is already set when that is constructed.
  NotifySocket notify;
  ServiceManager manager;
  ASSERT_TRUE(manager.keeps());
  std::unique_ptr<SessionMemory> memory = SessionMemory::create(0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(manager.keep("session.loan.ab", {memory->fd(), pair[0]}));
  size_t descriptors = 0;
  EXPECT_EQ(notify.receive(descriptors), "FDSTORE=1\nFDNAME=session.loan.ab");
  EXPECT_EQ(descriptors, 2u);
  manager.forget("session.loan.ab");
  EXPECT_EQ(notify.receive(descriptors), "FDSTOREREMOVE=1\nFDNAME=session.loan.ab");
  EXPECT_EQ(descriptors, 0u);
  manager.ready();
  EXPECT_EQ(notify.receive(descriptors), "READY=1");
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(ServiceManagerTest, WithoutOneNothingIsKept) {
  ::unsetenv("NOTIFY_SOCKET");
  ServiceManager manager;
  EXPECT_FALSE(manager.keeps());
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(manager.keep("session.loan.ab", {pair[0]}));
  ::close(pair[0]);
  ::close(pair[1]);
}

// In a child, whose descriptors from 3 on the test may replace: what the
// service manager hands back there, grouped by name, as "name:count" words.
std::string takenBackInAChild(const std::vector<std::string>& names) {
  // Carries the child's findings back to the parent. Forking keeps the replaced descriptors and
  // the LISTEN_ variables out of the test process.
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Moves the write end to 100 or above, since the dup2 calls below fill the numbers from 3
    // upwards and could overwrite it.
    const int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, 100);
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
      const int fd = ::open("/dev/null", O_RDONLY);
      ::dup2(fd, SD_LISTEN_FDS_START + static_cast<int>(i));
      joined += (i ? ":" : "") + names[i];
    }
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", std::to_string(names.size()).c_str(), 1);
    ::setenv("LISTEN_FDNAMES", joined.c_str(), 1);
    std::string words;
    for (const StoredDescriptors& group : ServiceManager::takeBack()) {
      words += group.name + ":" + std::to_string(group.fds.size()) + " ";
    }
    // A leftover variable adds a word to the report, which makes the caller's comparison fail.
    if (std::getenv("LISTEN_FDS") != nullptr) words += "(not cleared)";
    [[maybe_unused]] ssize_t ignored = ::write(out, words.data(), words.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string words;
  char buffer[256];
  // Reads until end of file, which comes once the parent's write end is closed, as above, and the
  // child has exited.
  for (ssize_t size; (size = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    words.append(buffer, static_cast<size_t>(size));
  }
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return words;
}

TEST(ServiceManagerTest, HandsBackTheStoredDescriptorsByName) {
  // Two descriptors share a name and form one group. The groups come in order of first appearance:
  // sorted by name, link would precede loan.
  EXPECT_EQ(takenBackInAChild({"session.loan.a", "session.link.b", "session.loan.a"}),
            "session.loan.a:2 session.link.b:1 ");
  EXPECT_EQ(takenBackInAChild({}), "");
}

}  // namespace
}  // namespace lumaportd
