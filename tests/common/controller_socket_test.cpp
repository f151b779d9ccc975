// connect() and getSocketPath() against a real unix socket in a private
// temporary directory.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tandrel/controller.h"

namespace brannic {
namespace {

// Gives each test its own directory and socket path, and puts LUMAPORT_SOCKET back afterwards.
// listener_ stays -1 in tests that do not listen.
class ControllerSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be a writable copy of the
    // literal.
    char pattern[] = "/tmp/tandrel_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    path_ = dir_ + "/daemon.sock";
    const char* old = getenv("LUMAPORT_SOCKET");
    // Copied, since later setenv calls may invalidate the pointer; the flag below tells an unset
    // variable from an empty one.
    if (old) saved_ = old;
    hadVariable_ = old != nullptr;
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
    // rmdir removes only empty directories, so the socket file has to go first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
    if (hadVariable_)
      setenv("LUMAPORT_SOCKET", saved_.c_str(), 1);
    else
      unsetenv("LUMAPORT_SOCKET");
  }
  void listenOn(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address),
                      sizeof address));
    ASSERT_EQ(0, listen(listener_, 1));
  }

  std::string dir_, path_, saved_;
  bool hadVariable_ = false;
  int listener_ = -1;
};

TEST_F(ControllerSocketTest, PathFromEnvironmentOrDefault) {
  unsetenv("LUMAPORT_SOCKET");
  EXPECT_EQ("/run/lumaport/lumaportd.sock", TandrelController::getSocketPath());
  // An empty value counts as unset.
  setenv("LUMAPORT_SOCKET", "", 1);
  EXPECT_EQ("/run/lumaport/lumaportd.sock", TandrelController::getSocketPath());
  setenv("LUMAPORT_SOCKET", path_.c_str(), 1);
  EXPECT_EQ(path_, TandrelController::getSocketPath());
}

TEST_F(ControllerSocketTest, ConnectsToTheListener) {
  listenOn(path_);
  setenv("LUMAPORT_SOCKET", path_.c_str(), 1);
  const int fd = TandrelController::connect();
  ASSERT_GE(fd, 0);
  // The listen queue completes the connection before accept runs, so one thread can play both
  // sides.
  const int peer = accept(listener_, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(3, write(fd, "abc", 3));
  char buffer[3];
  ASSERT_EQ(3, read(peer, buffer, 3));
  close(peer);
  close(fd);
}

TEST_F(ControllerSocketTest, FailsWithoutListener) {
  setenv("LUMAPORT_SOCKET", path_.c_str(), 1);
  // Cleared so that ENOENT cannot be left over from an earlier call.
  errno = 0;
  EXPECT_EQ(-1, TandrelController::connect());
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(ControllerSocketTest, FailsForPathTooLong) {
  // 200 characters do not fit into sun_path, which holds 108 bytes on Linux.
  setenv("LUMAPORT_SOCKET", (dir_ + "/" + std::string(200, 'x')).c_str(), 1);
  EXPECT_EQ(-1, TandrelController::connect());
  EXPECT_EQ(ENAMETOOLONG, errno);
}

}  // namespace
}  // namespace brannic
