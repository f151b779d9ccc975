// A fixture for tests against one server daemon whose device 1-1.2 is
// shared as "office" with the password "secret" on a free TCP port.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "peer_daemon.h"

namespace peer_test {

class OfficeShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    const ConsoleRun shared =
        server.console({"share", std::to_string(sharePort), "1-1.2", "office", "n", "n", "secret"});
    ASSERT_EQ(shared.status, 0) << shared.err;
  }

  PeerDaemon server{"server"};
  const unsigned short sharePort = testing_process::freeTcpPort();
};

}  // namespace peer_test
