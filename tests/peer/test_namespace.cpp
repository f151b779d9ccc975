/*
 * Builds a network namespace with the ip tool and moves the calling thread into it and back with
 * setns, so enter and leave must run on the same thread.
 */
#include "test_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process.h"

namespace peer_test {

namespace {

using namespace std::chrono_literals;

bool runIp(const std::vector<std::string>& args) {
  testing_process::Command command;
  command.argv = {"/usr/sbin/ip"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return testing_process::run(command, 30s).status == 0;
}

}  // namespace

TestNamespace::TestNamespace(const std::string& purpose)
    : name_("lumaport-" + purpose + "-" + std::to_string(::getpid())) {}

bool TestNamespace::enter() {
  if (::geteuid() != 0 || !runIp({"netns", "add", name_})) return false;
  // Set before the steps that can still fail, so that leave deletes the namespace even when enter
  // returns false.
  created_ = true;
  if (!ip({"link", "set", "lo", "up"})) return false;
  // Opened before setns, since afterwards this path would name the new namespace.
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int inside = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
  if (inside >= 0) ::close(inside);
  return entered;
}

bool TestNamespace::ip(const std::vector<std::string>& args) const {
  // With -n, ip works in the namespace whether or not the thread has entered it, as enter needs
  // for lo.
  std::vector<std::string> inside = {"-n", name_};
  inside.insert(inside.end(), args.begin(), args.end());
  return runIp(inside);
}

void TestNamespace::leave() {
  if (original_ >= 0) {
    EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0);
    ::close(original_);
    // Reset, like created_ below, so the destructor's call after an explicit leave does nothing.
    original_ = -1;
  }
  if (created_) {
    EXPECT_TRUE(runIp({"netns", "delete", name_}));
    created_ = false;
  }
}

}  // namespace peer_test
